// pack.mjs against made-up lanes: each package is filled from the first of its lanes that was
// built for this version and whose program is for its machine; any other lane is skipped with
// the reason, and the packing still succeeds.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build, cleanNpmEnvironment } from './harness.mjs';
import { expectSkipped, fakeLane, header, version } from './programs.mjs';

const packScript = fileURLToPath(new URL('../pack.mjs', import.meta.url));

const cases = [
  {
    name: 'a native lane built for 64-bit ARM fills linux-arm64, not linux-x64',
    lanes: { native: { machine: 'elf-aarch64' } },
    packed: { '@post-step-fixture/linux-arm64': 'native' },
    skipped: { '@post-step-fixture/linux-x64': 'lane native built a program for elf-aarch64, not elf-x86-64' },
    note: 'runs this build natively',
  },
  {
    name: 'the first built lane that fits wins',
    lanes: { 'linux-aarch64': { machine: 'elf-aarch64' }, native: { machine: 'elf-aarch64' } },
    packed: { '@post-step-fixture/linux-arm64': 'linux-aarch64' },
    skippedLanes: { native: '@post-step-fixture/linux-arm64 is filled from an earlier lane' },
    note: 'runs this build under qemu-aarch64-static',
  },
  {
    name: 'a lane whose program fits none of its packages is skipped',
    lanes: { native: { machine: 'elf-riscv' } },
    packed: {},
    skippedLanes: { native: 'lane native built a program for elf-machine-243, which none of its packages (' },
  },
  {
    name: 'a lane configured for another version is refused',
    lanes: { native: { machine: 'elf-x86-64', configured: '1.2.2' }, wine: { machine: 'pe-x86-64' } },
    packed: { '@post-step-fixture/win32-x64': 'wine' },
    skippedLanes: { native: `lane native was configured for version 1.2.2, not ${version}` },
    skipped: { '@post-step-fixture/linux-x64': `lane native was configured for version 1.2.2, not ${version}` },
    note: 'runs this build under Wine',
  },
  {
    name: 'a program the suite does not run is marked built, not run here',
    lanes: { 'macos-arm64': { machine: 'macho-arm64' } },
    packed: { '@post-step-fixture/darwin-arm64': 'macos-arm64' },
    note: '**Built, not run here**',
  },
];

for (const item of cases) {
  test(item.name, () => {
    const root = fs.mkdtempSync(path.join(build, 'pack-lanes-'));
    try {
      const lanes = path.join(root, 'lanes');
      for (const [lane, program] of Object.entries(item.lanes)) fakeLane(lanes, lane, program);
      const out = path.join(root, 'out');
      const pack = spawnSync(process.execPath, [packScript, '--lanes', lanes, '--version', version, '--out', out],
        { encoding: 'utf8', env: cleanNpmEnvironment() });
      assert.equal(pack.status, 0, `pack.mjs failed:\n${pack.stdout}${pack.stderr}`);
      const record = JSON.parse(fs.readFileSync(path.join(out, 'packed.json'), 'utf8'));
      assert.deepEqual(Object.fromEntries(record.platforms.map(({ name, lane }) => [name, lane])), item.packed);
      expectSkipped(record, pack.stdout, item);
      for (const platform of record.platforms) {
        const readme = fs.readFileSync(path.join(path.dirname(path.dirname(platform.executable)), 'README.md'), 'utf8');
        assert.ok(readme.includes(item.note), `the README of ${platform.name}:\n${readme}`);
        assert.equal(platform.notRunHere, item.note.includes('Built, not run here'));
        assert.deepEqual(fs.readFileSync(platform.executable), header(item.lanes[platform.lane].machine));
      }
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}
