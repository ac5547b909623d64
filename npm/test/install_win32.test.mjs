// `npm install --os=win32 --cpu=x64` installs the Windows x86-64 package only; its .exe runs
// under Wine and behaves as the README says.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { build, checkEveryMode, installedPlatforms, installedProject, lacksPlatformOptions, missingCommand,
         notPacked, registry, requireFrom } from './harness.mjs';

const skip = registry().skipped ?? lacksPlatformOptions() ?? notPacked('@post-step-fixture/win32-x64') ??
  missingCommand('wine', 'wine, wine64') ?? missingCommand('wineserver', 'wine, wine64');
delete process.env.POST_STEP_FIXTURE_BINARY;

// The project's Wine wrapper, in a prefix of this build's own: it sets Wine up, and starts a
// run once more when Wine itself failed to start it.
const wineRun = fileURLToPath(new URL('../../tests/wine-run.sh', import.meta.url));
const prefix = path.join(build, 'wine-prefix');
after(() => {
  if (!skip) spawnSync('sh', [wineRun, prefix, 'stop'], { stdio: 'ignore' });
});

test('an install with --os=win32 --cpu=x64 runs the Windows program under Wine', { skip }, (t) => {
  const { directory } = installedProject('win32-x64', ['--os=win32', '--cpu=x64']);
  assert.deepEqual(installedPlatforms(directory), ['win32-x64']);
  const fixture = requireFrom(directory);
  const program = fixture.binaryPath({ platform: 'win32', arch: 'x64' });
  assert.match(program, /[/\\]@post-step-fixture[/\\]win32-x64[/\\]bin[/\\]post_step_fixture\.exe$/);

  assert.equal(spawnSync('sh', [wineRun, prefix, 'start'], { stdio: 'ignore', timeout: 240_000 }).status, 0);
  // The host's file system is drive Z: to the program.
  const seamPath = (file) => `Z:${file.replaceAll('/', '\\')}`;
  // What the wrapper says of its own runs goes to a file, not into the streams compared.
  const notices = path.join(build, 'wine-run-notices.txt');
  fs.rmSync(notices, { force: true });
  process.env.WINE_RUN_NOTICES = notices;
  try {
    checkEveryMode(fixture, program, { runner: ['sh', wineRun, prefix, 'run'], seamPath });
  } finally {
    if (fs.existsSync(notices)) t.diagnostic(fs.readFileSync(notices, 'utf8'));
  }
});
