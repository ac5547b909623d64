// pack.mjs filling the packages from programs made elsewhere: the release archives cpack makes
// (--archives) and lanes installed into a prefix (--installed LANE=PREFIX). The checks are a
// lane build's: the program must be for the package's machine and of this version (for an
// archive, the version in its name; for a prefix, the one its package version file records);
// anything else is left out with the reason.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build, cleanNpmEnvironment } from './harness.mjs';
import { expectSkipped, header } from './programs.mjs';

const packScript = fileURLToPath(new URL('../pack.mjs', import.meta.url));
const version = '1.2.3';
const scope = '@post-step-fixture';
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

// A prefix as `cmake --install` fills it: the program and the package's version file.
function fakePrefix(directory, { machine, installedVersion = version }) {
  const prefix = fs.mkdtempSync(path.join(directory, 'prefix-'));
  fs.mkdirSync(path.join(prefix, 'bin'));
  fs.writeFileSync(path.join(prefix, 'bin', executableFor(machine)), header(machine), { mode: 0o755 });
  const packageDir = path.join(prefix, 'lib', 'x86_64-linux-gnu', 'cmake', 'post_step_fixture');
  fs.mkdirSync(packageDir, { recursive: true });
  fs.writeFileSync(path.join(packageDir, 'post_step_fixtureConfigVersion.cmake'),
    `set(PACKAGE_VERSION "${installedVersion}")\n`);
  return prefix;
}

const releaseSet = {
  'linux-x86_64': 'elf-x86-64', 'linux-i686': 'elf-i386', 'linux-aarch64': 'elf-aarch64', 'linux-s390x': 'elf-s390x',
  'windows-x86_64': 'pe-x86-64', 'windows-arm64': 'pe-arm64', 'macos-arm64': 'macho-arm64', 'macos-x86_64': 'macho-x86-64',
};
const releasePackages = {
  'linux-x86_64': 'linux-x64', 'linux-i686': 'linux-ia32', 'linux-aarch64': 'linux-arm64', 'linux-s390x': 'linux-s390x',
  'windows-x86_64': 'win32-x64', 'windows-arm64': 'win32-arm64', 'macos-arm64': 'darwin-arm64', 'macos-x86_64': 'darwin-x64',
};

const cases = [
  {
    name: 'the hosted workflow\'s archives fill all eight packages; one of a system no package is for is left out',
    archives: {
      ...Object.fromEntries(Object.entries(releaseSet).map(([system, machine]) => [archiveName(system), { machine }])),
      [archiveName('windows-x86')]: { machine: 'pe-i386' },
    },
    otherFiles: ['post-step-fixture_1.2.3_amd64.deb'],
    flags: ['--from-workflow', '--require-all', '--repository', repositoryUrl],
    packed: Object.fromEntries(Object.entries(releasePackages).map(([system, name]) => [`${scope}/${name}`, archiveName(system)])),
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
    stderr: `FAILED: --require-all, and 7 of the 8 packages were not packed: ${scope}/linux-ia32, `,
  },
  {
    name: 'lanes installed elsewhere fill the packages their programs are for',
    installed: { wine: { machine: 'pe-x86-64' }, native: { machine: 'elf-aarch64' } },
    packed: { [`${scope}/win32-x64`]: 'wine', [`${scope}/linux-arm64`]: 'native' },
    note: 'Run here: the post_step_fixture project\'s suite runs this build',
  },
  {
    name: 'a lane installed elsewhere with another machine\'s program, or of another version, is skipped',
    installed: { 'linux-s390x': { machine: 'elf-x86-64' }, 'linux-i686': { machine: 'elf-i386', installedVersion: '1.2.2' } },
    packed: {},
    skipped: {
      [`${scope}/linux-s390x`]: 'lane linux-s390x built a program for elf-x86-64, not elf-s390x',
      [`${scope}/linux-ia32`]: `is version 1.2.2, not ${version}`,
    },
    skippedLanes: { 'linux-s390x': `which none of its packages (${scope}/linux-s390x) is for` },
  },
  {
    name: 'a lane installed elsewhere comes before its package\'s archive',
    installed: { 'linux-aarch64': { machine: 'elf-aarch64' } },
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
      for (const [lane, prefix] of Object.entries(item.installed ?? {})) {
        args.push('--installed', `${lane}=${fakePrefix(root, prefix)}`);
        programs[lane] = prefix.machine;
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
      assert.equal(Object.keys(main.optionalDependencies).length, 8);
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}

test('an --installed lane that does not exist, or given twice, is a usage error', () => {
  for (const installed of [['no-such-lane=/tmp'], ['wine=/a', 'wine=/b'], ['wine']]) {
    const pack = spawnSync(process.execPath, [packScript, '--version', version, '--out', path.join(build, 'unused'),
      ...installed.flatMap((item) => ['--installed', item])], { encoding: 'utf8', env: cleanNpmEnvironment() });
    assert.equal(pack.status, 2, `${installed}: ${pack.stdout}${pack.stderr}`);
    assert.match(pack.stderr, /^usage: pack\.mjs /, pack.stderr);
  }
});
