// `npm install --os=win32 --cpu=x64` installs the Windows x86-64 package only; its .exe runs
// under Wine and behaves as the README says.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { build, checkEveryMode, installedPlatforms, installedProject, missingCommand, notPacked, registry,
         requireFrom } from './harness.mjs';

const skip = registry().skipped ?? notPacked('@post-step-fixture/win32-x64') ??
  missingCommand('wine', 'wine, wine64') ?? missingCommand('wineserver', 'wine, wine64');
delete process.env.POST_STEP_FIXTURE_BINARY;

// A private prefix; without a UTF-8 locale Wine mangles non-ASCII environment values.
const prefix = path.join(build, 'wine-prefix');
const wine = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', LANG: 'C.UTF-8' };
after(() => {
  if (!skip) spawnSync('wineserver', ['-k'], { env: wine, stdio: 'ignore' });
});

test('an install with --os=win32 --cpu=x64 runs the Windows program under Wine', { skip }, () => {
  const { directory } = installedProject('win32-x64', ['--os=win32', '--cpu=x64']);
  assert.deepEqual(installedPlatforms(directory), ['win32-x64']);
  const fixture = requireFrom(directory);
  const program = fixture.binaryPath({ platform: 'win32', arch: 'x64' });
  assert.match(program, /[/\\]@post-step-fixture[/\\]win32-x64[/\\]bin[/\\]post_step_fixture\.exe$/);

  fs.mkdirSync(prefix, { recursive: true });
  spawnSync('wineboot', ['-i'], { env: wine, stdio: 'ignore', timeout: 120_000 });
  Object.assign(process.env, wine);
  // Under load Wine itself now and then fails a start: status 1 before anything runs.
  const wineStartFailure = (result) => result.status === 1 && !result.stdout.length && !result.stderr.length;
  // The host's file system is drive Z: to the program.
  const seamPath = (file) => `Z:${file.replaceAll('/', '\\')}`;
  checkEveryMode(fixture, program, { runner: ['wine'], seamPath, retry: wineStartFailure });
});
