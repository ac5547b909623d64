// POST_STEP_FIXTURE_BINARY names a program the host built itself: binaryPath() gives it, made
// absolute, even where no platform package was installed, and refuses a path with no file, or with
// a file it cannot run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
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
    // A lone surrogate goes to the program as U+FFFD, and the program prints what it was sent.
    for (const mode of ['\uD800', 'a\uDC00b', '\uDBFF\uDFFF']) {
      const run = spawnSync(program, { input: '', encoding: 'utf8', env: { ...process.env, [fixture.MODE_VARIABLE]: mode } });
      assert.deepEqual({ stdout: run.stdout, stderr: run.stderr, status: run.status }, fixture.outcome(mode),
        `mode ${JSON.stringify(mode)}`);
    }
  } finally {
    process.chdir(cwd);
    delete process.env[fixture.BINARY_VARIABLE];
    fs.rmSync(own, { recursive: true, force: true });
  }
});

// The package's own errors, from its sources: no registry needed.
test('binaryPath() refuses a file it cannot run and a target that is not one, saying why', () => {
  const fixture = createRequire(import.meta.url)('../post-step-fixture/index.js');
  try {
    if (process.platform !== 'win32') {
      process.env[fixture.BINARY_VARIABLE] = '/etc/passwd';
      assert.throws(() => fixture.binaryPath(), {
        name: 'PostStepFixtureError',
        code: 'POST_STEP_FIXTURE_NOT_EXECUTABLE',
        message: 'post-step-fixture: POST_STEP_FIXTURE_BINARY=/etc/passwd names a file that is not executable ' +
                 '(/etc/passwd).',
      });
    }
    delete process.env[fixture.BINARY_VARIABLE];
    for (const target of [null, 'linux-x64', 7]) {
      assert.throws(() => fixture.binaryPath(target), {
        name: 'PostStepFixtureError',
        code: 'POST_STEP_FIXTURE_INVALID_TARGET',
        message: `post-step-fixture: binaryPath() takes { platform, arch } or nothing, not ${String(target)}.`,
      });
    }
  } finally {
    delete process.env[fixture.BINARY_VARIABLE];
  }
});
