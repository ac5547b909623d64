// A default install on this machine: npm picks this platform's package, and binaryPath() from
// CommonJS and from an ES module gives its program, which behaves as the README says.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import fs from 'node:fs';
import { checkEveryMode, importFrom, installedPlatforms, installedProject, notPacked, npmInProject, packed,
         registry, requireFrom } from './harness.mjs';

const key = `${process.platform}-${process.arch}`;
const name = `@post-step-fixture/${key}`;
const skip = registry().skipped ?? notPacked(name);
delete process.env.POST_STEP_FIXTURE_BINARY;
// As run from a shell, or from npm's own scripts, whose npm settings would otherwise reach the
// fresh project: with these, npm would install no platform package, or another machine's.
process.env.npm_config_omit = 'optional';
process.env.NPM_CONFIG_CPU = process.arch === 'arm64' ? 'x64' : 'arm64';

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

// Another platform's package, which a default install leaves out: the command its error gives
// installs it, and this machine's program stays.
const other = packed.platforms.find((platform) => `${platform.os}-${platform.cpu}` !== key);
test('another platform\'s package installs with the command its error gives', {
  skip: skip ?? (other ? undefined : 'no other platform\'s package was packed'),
}, () => {
  const { directory } = installedProject('other-platform');
  const target = { platform: other.os, arch: other.cpu };
  let advice;
  assert.throws(() => requireFrom(directory).binaryPath(target), (error) => {
    advice = /^Install it: npm (.*)$/m.exec(error.message)?.[1];
    return error.code === 'POST_STEP_FIXTURE_NOT_INSTALLED';
  });
  assert.ok(advice, 'the error gives an npm command');
  console.log(`npm ${advice}`);
  npmInProject(directory, advice.split(' '));
  assert.deepEqual(installedPlatforms(directory), [key, `${other.os}-${other.cpu}`].sort());
  const fixture = requireFrom(directory);
  const program = fixture.binaryPath(target);
  assert.equal(path.basename(program), path.basename(other.executable));
  assert.deepEqual(fs.readFileSync(program), fs.readFileSync(other.executable));
  assert.equal(fs.existsSync(fixture.binaryPath()), true);
});
