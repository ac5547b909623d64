// `npm install --cpu=arm64` installs the 64-bit ARM Linux package only; its program runs under
// qemu-user and behaves as the README says.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkEveryMode, installedPlatforms, installedProject, lacksPlatformOptions, missingCommand, notPacked,
         registry, requireFrom } from './harness.mjs';

const emulator = 'qemu-aarch64-static';
const skip = registry().skipped ?? lacksPlatformOptions() ?? notPacked('@post-step-fixture/linux-arm64') ??
  missingCommand(emulator, 'qemu-user-static');
delete process.env.POST_STEP_FIXTURE_BINARY;

test('an install with --cpu=arm64 runs the 64-bit ARM program under qemu-user', { skip }, () => {
  const { directory } = installedProject('cpu-arm64', ['--cpu=arm64']);
  assert.deepEqual(installedPlatforms(directory), ['linux-arm64']);
  const fixture = requireFrom(directory);
  const program = fixture.binaryPath({ platform: 'linux', arch: 'arm64' });
  assert.match(program, /[/\\]@post-step-fixture[/\\]linux-arm64[/\\]bin[/\\]post_step_fixture$/);
  checkEveryMode(fixture, program, { runner: [emulator] });
});
