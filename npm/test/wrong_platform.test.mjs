// node_modules installed for another platform (as when copied from a Mac into a Linux
// container): binaryPath() tells that apart from a missing optional dependency and advises a
// fresh install on this machine, which is all it takes; nothing it advises saves a platform
// package into the project's dependencies.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { installedPlatforms, installedProject, lacksPlatformOptions, notPacked, npmInProject, packed, registry,
         requireFrom } from './harness.mjs';

const key = `${process.platform}-${process.arch}`;
// A Mac's package where there is one, else any other platform's.
const others = packed.platforms.filter((platform) => `${platform.os}-${platform.cpu}` !== key);
const other = others.find((platform) => platform.os === 'darwin' && platform.cpu === 'arm64') ?? others[0];
const otherKey = other && `${other.os}-${other.cpu}`;
const skip = registry().skipped ?? lacksPlatformOptions() ?? notPacked(`@post-step-fixture/${key}`) ??
  (other ? undefined : 'no other platform\'s package was packed');
delete process.env.POST_STEP_FIXTURE_BINARY;

test('node_modules of another platform: the advice is a fresh install here, and it works', { skip }, () => {
  const { directory } = installedProject('wrong-platform', [`--os=${other.os}`, `--cpu=${other.cpu}`]);
  assert.deepEqual(installedPlatforms(directory), [otherKey]);
  assert.throws(() => requireFrom(directory).binaryPath(), {
    name: 'PostStepFixtureError',
    code: 'POST_STEP_FIXTURE_NOT_INSTALLED',
    message:
      `post-step-fixture: the program for ${key} is in the package @post-step-fixture/${key}, which is not ` +
      `installed; these node_modules have @post-step-fixture/${otherKey} instead: they were installed for ` +
      'another platform (on another machine, or with --os or --cpu).\n' +
      'Install them again on this machine: remove node_modules, then run npm install (or npm ci)\n' +
      'or build the program yourself and set POST_STEP_FIXTURE_BINARY to its path.',
  });

  fs.rmSync(path.join(directory, 'node_modules'), { recursive: true, force: true });
  npmInProject(directory, ['install']);
  assert.deepEqual(installedPlatforms(directory), [key]);
  const manifest = JSON.parse(fs.readFileSync(path.join(directory, 'package.json'), 'utf8'));
  assert.deepEqual(manifest.dependencies, { [packed.main.name]: `^${packed.version}` });
  const program = requireFrom(directory).binaryPath();
  assert.match(program, new RegExp(`[/\\\\]@post-step-fixture[/\\\\]${key}[/\\\\]bin[/\\\\]post_step_fixture`));
});
