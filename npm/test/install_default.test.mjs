// A default install on this machine: npm picks this platform's package, and binaryPath() from
// CommonJS and from an ES module gives its program, which behaves as the README says.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { checkEveryMode, importFrom, installedPlatforms, installedProject, notPacked, packed, registry,
         requireFrom } from './harness.mjs';

const key = `${process.platform}-${process.arch}`;
const name = `@post-step-fixture/${key}`;
const skip = registry().skipped ?? notPacked(name);
delete process.env.POST_STEP_FIXTURE_BINARY;

test(`a default install runs the program for ${key}`, { skip }, async () => {
  const { directory, output } = installedProject('default');
  console.log(output);
  assert.deepEqual(installedPlatforms(directory), [key]);
  const fixture = requireFrom(directory);
  const program = fixture.binaryPath();
  assert.equal(program, path.join(directory, 'node_modules', name, 'bin',
    process.platform === 'win32' ? 'post_step_fixture.exe' : 'post_step_fixture'));
  assert.equal(fixture.version, packed.version);
  const module = await importFrom(directory);
  assert.equal(module.binaryPath(), program);
  assert.equal(module.version, packed.version);
  assert.equal(module.default, fixture);
  checkEveryMode(fixture, program);
});
