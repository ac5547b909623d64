// pack.mjs filling the packages from programs made elsewhere: the release archives cpack makes
// (--archives), and the lanes' builds before them. The checks are a lane build's: the program must be for the package's machine
// and of this version (the version in the archive's name); anything else is left out with the
// reason.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { packageName, platforms, scope } from '../lanes.mjs';
import { build, cleanNpmEnvironment } from './harness.mjs';
import { expectSkipped, fakeLane, header, version } from './programs.mjs';

const packScript = fileURLToPath(new URL('../pack.mjs', import.meta.url));
const repositoryUrl = 'https://github.com/example/post_step_fixture';

// The name cpack gives the archive of SYSTEM (system-processor) at VERSION.
const archiveName = (system, archiveVersion = version) =>
  `post_step_fixture-${archiveVersion}-${system}.${system.startsWith('windows-') ? 'zip' : 'tar.gz'}`;
const executableFor = (machine) => (machine.startsWith('pe-') ? 'post_step_fixture.exe' : 'post_step_fixture');

function runCmake(args, cwd) {
  const result = spawnSync('cmake', args, { cwd, encoding: 'utf8' });
  assert.equal(result.status, 0, `cmake ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
}

// An archive laid out as cpack lays it out: one folder named as the archive, with bin/ and the
// README in it; without the program when PROGRAM is false.
function fakeArchive(directory, name, { machine, program = true }) {
  const base = name.replace(/\.(tar\.gz|zip)$/, '');
  const stage = fs.mkdtempSync(path.join(directory, 'stage-'));
  fs.mkdirSync(path.join(stage, base, 'bin'), { recursive: true });
  fs.mkdirSync(path.join(stage, base, 'share', 'doc', 'post_step_fixture'), { recursive: true });
  fs.writeFileSync(path.join(stage, base, 'share', 'doc', 'post_step_fixture', 'README.md'), '# post_step_fixture\n');
  if (program) fs.writeFileSync(path.join(stage, base, 'bin', executableFor(machine)), header(machine), { mode: 0o755 });
  const format = name.endsWith('.zip') ? ['--format=zip'] : [];
  runCmake(['-E', 'tar', name.endsWith('.zip') ? 'cf' : 'czf', path.join(directory, name), ...format, base], stage);
  fs.rmSync(stage, { recursive: true, force: true });
}

// Every package's archive, as the hosted workflow's jobs make them.
const releaseSet = Object.fromEntries(platforms.map((platform) => [archiveName(platform.archive), { machine: platform.machine }]));

const cases = [
  {
    name: 'the hosted workflow\'s archives fill every package; one of a system no package is for is left out',
    archives: { ...releaseSet, [archiveName('windows-x86')]: { machine: 'pe-i386' } },
    otherFiles: ['post-step-fixture_1.2.3_amd64.deb'],
    flags: ['--from-workflow', '--require-all', '--repository', repositoryUrl],
    packed: Object.fromEntries(platforms.map((platform) => [packageName(platform), archiveName(platform.archive)])),
    skippedArchives: { [archiveName('windows-x86')]: 'no package is for windows-x86' },
    note: 'Run by the hosted workflow: before it made the release archive',
    repository: true,
  },
  {
    name: 'an archive with another machine\'s program is skipped, with the reason',
    archives: { [archiveName('linux-x86_64')]: { machine: 'elf-aarch64' }, [archiveName('macos-arm64')]: { machine: 'macho-arm64' } },
    packed: { [`${scope}/darwin-arm64`]: archiveName('macos-arm64') },
    skipped: { [`${scope}/linux-x64`]: `archive ${archiveName('linux-x86_64')} holds a program for elf-aarch64, not elf-x86-64` },
    skippedArchives: { [archiveName('linux-x86_64')]: 'holds a program for elf-aarch64, not elf-x86-64' },
    note: '**Built, not run here**: packed from the release archive',
  },
  {
    name: 'an archive of another version, or without the program, is refused',
    archives: {
      [archiveName('linux-s390x', '1.2.2')]: { machine: 'elf-s390x' },
      [archiveName('windows-arm64')]: { machine: 'pe-arm64', program: false },
    },
    packed: {},
    skipped: {
      [`${scope}/linux-s390x`]: `archive ${archiveName('linux-s390x', '1.2.2')} is version 1.2.2, not ${version}`,
      [`${scope}/win32-arm64`]: 'holds no bin/post_step_fixture nor bin/post_step_fixture.exe',
      [`${scope}/linux-x64`]: `no archive post_step_fixture-${version}-linux-x86_64.* in `,
    },
  },
  {
    name: 'a set that lacks a package fails with --require-all, naming it',
    archives: { [archiveName('linux-x86_64')]: { machine: 'elf-x86-64' } },
    flags: ['--require-all'],
    status: 1,
    packed: { [`${scope}/linux-x64`]: archiveName('linux-x86_64') },
    stderr: `FAILED: --require-all, and ${platforms.length - 1} of the ${platforms.length} packages were not packed: `,
  },
  {
    name: 'a lane built here comes before its package\'s archive',
    lanes: { 'linux-aarch64': { machine: 'elf-aarch64' } },
    archives: { [archiveName('linux-aarch64')]: { machine: 'elf-aarch64' } },
    packed: { [`${scope}/linux-arm64`]: 'linux-aarch64' },
    skippedArchives: { [archiveName('linux-aarch64')]: `${scope}/linux-arm64 is filled from lane linux-aarch64` },
  },
];

for (const item of cases) {
  test(item.name, () => {
    const root = fs.mkdtempSync(path.join(build, 'pack-sources-'));
    try {
      const args = [packScript, '--version', version, '--out', path.join(root, 'out'), ...(item.flags ?? [])];
      const programs = {};
      if (item.archives) {
        const archives = path.join(root, 'archives');
        fs.mkdirSync(archives);
        for (const [name, archive] of Object.entries(item.archives)) {
          fakeArchive(archives, name, archive);
          programs[name] = archive.machine;
        }
        for (const name of item.otherFiles ?? []) fs.writeFileSync(path.join(archives, name), 'not an archive');
        args.push('--archives', archives);
      }
      if (item.lanes) {
        for (const [lane, program] of Object.entries(item.lanes)) {
          fakeLane(path.join(root, 'lanes'), lane, program);
          programs[lane] = program.machine;
        }
        args.push('--lanes', path.join(root, 'lanes'));
      }
      const pack = spawnSync(process.execPath, args, { encoding: 'utf8', env: cleanNpmEnvironment() });
      assert.equal(pack.status, item.status ?? 0, `pack.mjs:\n${pack.stdout}${pack.stderr}`);
      if (item.stderr) assert.ok(pack.stderr.includes(item.stderr), pack.stderr);
      const record = JSON.parse(fs.readFileSync(path.join(root, 'out', 'packed.json'), 'utf8'));
      assert.deepEqual(Object.fromEntries(record.platforms.map(({ name, lane, archive }) => [name, lane ?? archive])),
        item.packed);
      expectSkipped(record, pack.stdout, item);
      for (const [archive, reason] of Object.entries(item.skippedArchives ?? {})) {
        assert.ok(record.skippedArchives.find((entry) => entry.archive === archive)?.reason.includes(reason),
          `${archive} is skipped because ${reason}: ${JSON.stringify(record.skippedArchives)}`);
        assert.ok(pack.stdout.includes(`SKIPPED: archive ${archive}: `), pack.stdout);
      }
      for (const platform of record.platforms) {
        const stage = path.dirname(path.dirname(platform.executable));
        assert.deepEqual(fs.readFileSync(platform.executable), header(programs[platform.lane ?? platform.archive]));
        assert.equal(fs.statSync(platform.executable).mode & 0o111, 0o111, `the run bits of ${platform.executable}`);
        assert.ok(fs.existsSync(platform.tarball), platform.tarball);
        const readme = fs.readFileSync(path.join(stage, 'README.md'), 'utf8');
        if (item.note) assert.ok(readme.includes(item.note), `the README of ${platform.name}:\n${readme}`);
        assert.equal(platform.notRunHere, readme.includes('Built, not run here'));
        const manifest = JSON.parse(fs.readFileSync(path.join(stage, 'package.json'), 'utf8'));
        assert.equal(manifest.repository?.url, item.repository ? `git+${repositoryUrl}.git` : undefined);
      }
      const main = JSON.parse(fs.readFileSync(path.join(root, 'out', 'stage', 'post-step-fixture', 'package.json'), 'utf8'));
      assert.equal(main.repository?.url, item.repository ? `git+${repositoryUrl}.git` : undefined);
      assert.equal(Object.keys(main.optionalDependencies).length, platforms.length);
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}
