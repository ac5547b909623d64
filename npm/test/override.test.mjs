// POST_STEP_FIXTURE_BINARY names a program the host built itself: binaryPath() gives it, made
// absolute, even where no platform package was installed, and refuses a path with no file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { build, checkEveryMode, installedProject, notPacked, platformPackage, registry,
         requireFrom } from './harness.mjs';

const name = `@post-step-fixture/${process.platform}-${process.arch}`;
const skip = registry().skipped ?? notPacked(name);

test('POST_STEP_FIXTURE_BINARY overrides the path', { skip }, () => {
  const { directory } = installedProject('override', ['--omit=optional']);
  const own = fs.mkdtempSync(path.join(build, 'own-build-'));
  const program = path.join(own, 'bin', path.basename(platformPackage(name).executable));
  fs.mkdirSync(path.dirname(program));
  fs.copyFileSync(platformPackage(name).executable, program);
  fs.chmodSync(program, 0o755);
  const fixture = requireFrom(directory);
  const cwd = process.cwd();
  try {
    process.env[fixture.BINARY_VARIABLE] = program;
    assert.equal(fixture.binaryPath(), program);
    assert.equal(fixture.binaryPath({ platform: 'win32', arch: 'arm64' }), program);
    process.chdir(own);
    process.env[fixture.BINARY_VARIABLE] = path.join('bin', path.basename(program));
    assert.equal(fixture.binaryPath(), program);
    // The error shows the value and where it looked: a relative path is taken from here.
    for (const value of ['no-such-program', `.${path.sep}no-such-program`, path.join(own, 'no-such-program')]) {
      process.env[fixture.BINARY_VARIABLE] = value;
      assert.throws(() => fixture.binaryPath(), {
        code: 'POST_STEP_FIXTURE_NO_FILE',
        message: `post-step-fixture: POST_STEP_FIXTURE_BINARY=${value} names no file ` +
                 `(looked for ${path.join(own, 'no-such-program')}).`,
      });
    }
    process.env[fixture.BINARY_VARIABLE] = own;
    assert.throws(() => fixture.binaryPath(), { code: 'POST_STEP_FIXTURE_NO_FILE' });
    // Empty is not set: the platform package is looked for, and is missing here.
    process.env[fixture.BINARY_VARIABLE] = '';
    assert.throws(() => fixture.binaryPath(), { code: 'POST_STEP_FIXTURE_NOT_INSTALLED' });
    process.env[fixture.BINARY_VARIABLE] = program;
    checkEveryMode(fixture, fixture.binaryPath());
  } finally {
    process.chdir(cwd);
    delete process.env[fixture.BINARY_VARIABLE];
    fs.rmSync(own, { recursive: true, force: true });
  }
});
