#!/usr/bin/env node
// pack.mjs --version X.Y.Z --out DIR [--lanes DIR] [--archives DIR] [--from-workflow] [--require-all]
//          [--repository URL]
//
// Fills one npm package per platform with a program, stamps the main package with the same
// version and its platform packages as optional dependencies, and packs them all into
// OUT/packages. The programs come from
//   --lanes DIR               the lanes' builds, DIR/<lane> (`cmake --install` of each);
//   --archives DIR            the release archives cpack makes,
//                             post_step_fixture-<version>-<system>-<processor>.tar.gz|.zip.
// A package takes the first of its lanes (the lanes' rows in CMakePresets.json, as lanes.mjs
// reads them) whose program is for its machine
// and of this version, else its archive. --from-workflow says the archives are the hosted
// workflow's, whose jobs ran the suite before they made them; --require-all fails unless every
// package was filled (a release must not name a package it did not publish); --repository
// stamps every package with the repository it is published from (npm's provenance checks it).
// OUT/packed.json says what was packed from where and, for each package, lane and archive left
// out, why.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { lanes, packageName, platforms } from './lanes.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const mainPackageDir = path.join(here, 'post-step-fixture');
const licence = path.join(here, '..', 'LICENSE');
// The program's whole contract, which the main package carries beside its README.
const behaviour = path.join(here, '..', 'docs', 'behaviour.md');
// The mark of a package whose program the project's suite has not run on any system yet.
const NOT_RUN_HERE = '**Built, not run here**';
const PROGRAM = 'post_step_fixture';
const USAGE = 'usage: pack.mjs --version X.Y.Z --out DIR [--lanes DIR] [--archives DIR] [--from-workflow] ' +
              '[--require-all] [--repository URL]';
// The release archive's name, as cpack makes it: the version, the system, the processor.
const ARCHIVE_NAME = new RegExp(`^${PROGRAM}-(.+)-([a-z]+-[A-Za-z0-9_]+)\\.(tar\\.gz|zip)$`);

function usage(problem) {
  console.error(`${USAGE}\n${problem}`);
  process.exit(2);
}
const { values: options } = parseArgs({
  options: {
    lanes: { type: 'string' },
    archives: { type: 'string' },
    version: { type: 'string' },
    out: { type: 'string' },
    'from-workflow': { type: 'boolean', default: false },
    'require-all': { type: 'boolean', default: false },
    repository: { type: 'string' },
  },
});
for (const name of ['version', 'out']) {
  if (!options[name]) usage(`--${name} is missing`);
}
if (!options.lanes && !options.archives) usage('nothing to pack from: give --lanes or --archives');
const out = path.resolve(options.out);
const { version } = options;

const exists = (file) => fs.access(file).then(() => true, () => false);
const executableName = (os) => (os === 'win32' ? `${PROGRAM}.exe` : PROGRAM);

// The machine an executable is built for, read from its header, so that a lane can never put
// another platform's program into a package.
function machineOf(header) {
  if (header.length >= 20 && header.readUInt32BE(0) === 0x7f454c46) {
    const bits = header[4] === 2 ? 64 : 32;
    const machine = header[5] === 2 ? header.readUInt16BE(18) : header.readUInt16LE(18);
    const names = { 3: 'elf-i386', 62: 'elf-x86-64', 183: 'elf-aarch64', 22: bits === 64 ? 'elf-s390x' : 'elf-s390' };
    return names[machine] ?? `elf-machine-${machine}`;
  }
  if (header.length >= 64 && header.toString('latin1', 0, 2) === 'MZ') {
    const pe = header.readUInt32LE(0x3c);
    if (pe + 6 <= header.length && header.readUInt32BE(pe) === 0x50450000) {
      const machine = header.readUInt16LE(pe + 4);
      return { 0x8664: 'pe-x86-64', 0xaa64: 'pe-arm64', 0x14c: 'pe-i386' }[machine] ?? `pe-machine-${machine}`;
    }
  }
  if (header.length >= 8 && header.readUInt32LE(0) === 0xfeedfacf) {
    const cpu = header.readUInt32LE(4);
    return { 0x01000007: 'macho-x86-64', 0x0100000c: 'macho-arm64' }[cpu] ?? `macho-cpu-${cpu}`;
  }
  return 'unknown';
}

async function npmPack(directory) {
  const { stdout } = await run('npm', ['pack', '--json', '--pack-destination', path.join(out, 'packages')],
    { cwd: directory, maxBuffer: 16 << 20 });
  return path.join(out, 'packages', JSON.parse(stdout)[0].filename);
}

// The program in PREFIX/bin: its path and the machine it is for, or undefined.
async function programIn(prefix) {
  for (const executable of [executableName('linux'), executableName('win32')]) {
    const installed = path.join(prefix, 'bin', executable);
    if (!(await exists(installed))) continue;
    const handle = await fs.open(installed);
    const { buffer } = await handle.read(Buffer.alloc(4096), 0, 4096, 0).finally(() => handle.close());
    return { installed, machine: machineOf(buffer) };
  }
  return undefined;
}
const NO_PROGRAM = `no bin/${executableName('linux')} nor bin/${executableName('win32')}`;

// The version a lane's build was configured for, from its cache; undefined when it has none.
async function configuredVersion(laneDir) {
  const cache = await fs.readFile(path.join(laneDir, 'CMakeCache.txt'), 'latin1');
  return /^CMAKE_PROJECT_VERSION:[A-Z]+=(.*)$/m.exec(cache)?.[1].trim();
}

// Installs LANE's program from its build; gives its path and machine, or why it cannot be packed.
async function installLane(lane) {
  const laneDir = path.join(path.resolve(options.lanes), lane);
  if (!(await exists(path.join(laneDir, 'CMakeCache.txt')))) return { reason: `lane ${lane} was not built (no ${laneDir})` };
  // A build left from before the version changed must not go out under the new number.
  const configured = await configuredVersion(laneDir);
  if (configured !== version) {
    return { reason: `lane ${lane} was configured for version ${configured ?? '(none recorded)'}, not ${version}: ` +
                     `configure and build it again` };
  }
  const prefix = path.join(out, 'install', lane);
  await fs.rm(prefix, { recursive: true, force: true });
  try {
    await run('cmake', ['--install', laneDir, '--prefix', prefix, '--strip']);
  } catch (error) {
    // A lane whose build failed has said so itself.
    const why = String(error.stderr || error.message).split('\n').find((line) => line.trim());
    return { reason: `lane ${lane} installs no program: ${why}` };
  }
  return (await programIn(prefix)) ?? { reason: `lane ${lane} installs ${NO_PROGRAM}` };
}

// Each release archive in DIR whose name says it is of a package's system, unpacked: the
// platform's archive, with its program or why it cannot fill the package. Other files (the
// Debian packages) are not archives of a package; archives of a system no package is for are
// left out with the reason.
async function unpackArchives(directory) {
  const archives = new Map();
  const leftOut = [];
  let names;
  try {
    names = (await fs.readdir(directory)).sort();
  } catch (error) {
    usage(`--archives ${directory}: ${error.message}`);
  }
  for (const archive of names) {
    const match = ARCHIVE_NAME.exec(archive);
    if (!match) continue;
    const [, archiveVersion, system, extension] = match;
    const platform = platforms.find((candidate) => candidate.archive === system);
    if (!platform) {
      leftOut.push({ archive, reason: `no package is for ${system}` });
      continue;
    }
    const already = archives.get(platform);
    if (already) {
      leftOut.push({ archive, reason: `${packageName(platform)} takes ${already.archive}` });
      continue;
    }
    if (archiveVersion !== version) {
      archives.set(platform, { archive, reason: `archive ${archive} is version ${archiveVersion}, not ${version}` });
      continue;
    }
    const unpacked = path.join(out, 'unpacked', archive.slice(0, -extension.length - 1));
    await fs.rm(unpacked, { recursive: true, force: true });
    await fs.mkdir(unpacked, { recursive: true });
    try {
      // CMake reads both of cpack's formats, .tar.gz and .zip, on every system.
      await run('cmake', ['-E', 'tar', 'xf', path.join(directory, archive)], { cwd: unpacked });
    } catch (error) {
      const why = String(error.stderr || error.message).split('\n').find((line) => line.trim());
      archives.set(platform, { archive, reason: `archive ${archive} cannot be unpacked: ${why}` });
      continue;
    }
    // cpack puts everything in one folder named as the archive is.
    const top = await fs.readdir(unpacked);
    const program = (await programIn(unpacked)) ??
      (top.length === 1 ? await programIn(path.join(unpacked, top[0])) : undefined);
    archives.set(platform, program ? { archive, ...program } : { archive, reason: `archive ${archive} holds ${NO_PROGRAM}` });
  }
  return { archives, leftOut };
}

// What the package's README says of how far its program was tried: the truth of the lane that
// built it, on the machine that packed it; for an archive, of the hosted workflow that made it,
// when it is the workflow's.
function trialNote(platform, { lane, archive }) {
  if (archive !== undefined) {
    if (!options['from-workflow']) {
      return `${NOT_RUN_HERE}: packed from the release archive \`${archive}\`, made elsewhere; this packing did ` +
             `not see the ${PROGRAM} project's suite run it.`;
    }
    return `Run by the hosted workflow: before it made the release archive \`${archive}\`, the ${PROGRAM} ` +
           `project's hosted workflow ran ${platform.workflow}.`;
  }
  const { runs } = lanes[lane] ?? {};
  if (!runs) {
    return `${NOT_RUN_HERE}: the ${PROGRAM} project builds this program, but its suite does not run it on ` +
           `${platform.system} or under an emulator yet.`;
  }
  const host = platforms.find((candidate) => candidate.os === process.platform && candidate.cpu === process.arch);
  const where = host ? host.system : `${process.platform} on ${process.arch}`;
  const itself = host === platform ? '' : ` It has not run on ${platform.system} itself.`;
  return `Run here: the ${PROGRAM} project's suite runs this build ${runs}, on ${where}.${itself}`;
}

// Where npm's provenance says the package was built from, which must be the package's own.
const repository = options.repository &&
  { type: 'git', url: `git+${options.repository.replace(/\.git$/, '')}.git` };

async function packPlatform(platform, source) {
  const name = packageName(platform);
  const executable = executableName(platform.os);
  const stage = path.join(out, 'stage', `${platform.os}-${platform.cpu}`);
  await fs.rm(stage, { recursive: true, force: true });
  await fs.mkdir(path.join(stage, 'bin'), { recursive: true });
  const packaged = path.join(stage, 'bin', executable);
  await fs.copyFile(source.installed, packaged);
  await fs.chmod(packaged, 0o755);  // Windows ignores the bit; npm and tar keep it for the rest
  await fs.copyFile(licence, path.join(stage, 'LICENSE'));
  const note = trialNote(platform, source);
  const origin = source.lane ? `built by the project's \`${source.lane}\` lane` : `from the release archive \`${source.archive}\``;
  const readme = [
    `# ${name}`,
    '',
    `The \`${PROGRAM}\` program of the ${PROGRAM} project for ${platform.system}, version ${version}, as ` +
    `\`bin/${executable}\`, ${origin}.`,
    'Install the package `post-step-fixture` instead: it picks this one on such a machine, and its',
    '`binaryPath()` gives the program\'s path. What the program does is in the README of the',
    `${PROGRAM} project.`,
    '',
    note,
    '',
  ].join('\n');
  await fs.writeFile(path.join(stage, 'README.md'), readme);
  const manifest = {
    name,
    version,
    description: `The ${PROGRAM} program for ${platform.system}`,
    license: 'MIT',
    ...(repository && { repository }),
    os: [platform.os],
    cpu: [platform.cpu],
    // Package managers that keep packages zipped must unpack this one to run its program.
    preferUnplugged: true,
    publishConfig: { access: 'public' },
  };
  await fs.writeFile(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return { name, lane: source.lane, archive: source.archive, os: platform.os, cpu: platform.cpu,
           executable: packaged, tarball: await npmPack(stage), notRunHere: note.startsWith(NOT_RUN_HERE), note };
}

async function packMain() {
  const source = JSON.parse(await fs.readFile(path.join(mainPackageDir, 'package.json'), 'utf8'));
  const stage = path.join(out, 'stage', source.name);
  await fs.rm(stage, { recursive: true, force: true });
  await fs.mkdir(stage, { recursive: true });
  for (const file of [...source.files, 'README.md']) {
    await fs.copyFile(path.join(mainPackageDir, file), path.join(stage, file));
  }
  await fs.copyFile(licence, path.join(stage, 'LICENSE'));
  await fs.mkdir(path.join(stage, 'docs'));
  await fs.copyFile(behaviour, path.join(stage, 'docs', 'behaviour.md'));
  // Every platform, built here or not: the release publishes the whole set at this version.
  const optionalDependencies = Object.fromEntries(
    platforms.map((platform) => [packageName(platform), version]));
  const manifest = { ...source, version, files: [...source.files, 'docs/behaviour.md'], ...(repository && { repository }),
                     optionalDependencies };
  await fs.writeFile(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return { name: source.name, tarball: await npmPack(stage) };
}

await fs.rm(path.join(out, 'packages'), { recursive: true, force: true });
await fs.mkdir(path.join(out, 'packages'), { recursive: true });
// Each package is filled from the first of its lanes that was built for this
// version and whose program is for its machine, so that a lane counts for whichever package
// fits what it built (the native lane of an ARM64 machine fills linux-arm64), else from its
// release archive. A lane or archive that fills nothing is left out with the reason.
const laneNames = options.lanes ? [...new Set(platforms.flatMap((platform) => platform.lanes))] : [];
const installs = Object.fromEntries(await Promise.all(laneNames.map(async (lane) => [lane, await installLane(lane)])));
const archivesDir = options.archives && path.resolve(options.archives);
const { archives, leftOut: skippedArchives } = archivesDir ? await unpackArchives(archivesDir)
  : { archives: new Map(), leftOut: [] };
const chosen = [];
const skipped = [];
const skippedLanes = [];
for (const platform of platforms) {
  const candidates = platform.lanes.filter((lane) => lane in installs);
  const lane = candidates.find((candidate) => installs[candidate].machine === platform.machine);
  const archive = archives.get(platform);
  if (lane) {
    chosen.push({ platform, source: { lane, installed: installs[lane].installed } });
    if (archive) skippedArchives.push({ archive: archive.archive, reason: `${packageName(platform)} is filled from lane ${lane}` });
    continue;
  }
  const archiveFits = archive?.machine === platform.machine;
  if (archiveFits) {
    chosen.push({ platform, source: { archive: archive.archive, installed: archive.installed } });
    continue;
  }
  const reasons = candidates.map((candidate) => installs[candidate].reason ??
    `lane ${candidate} built a program for ${installs[candidate].machine}, not ${platform.machine}`);
  if (archive) {
    const reason = archive.reason ?? `archive ${archive.archive} holds a program for ${archive.machine}, not ${platform.machine}`;
    reasons.push(reason);
    skippedArchives.push({ archive: archive.archive, reason });
  } else if (archivesDir) {
    reasons.push(`no archive ${PROGRAM}-${version}-${platform.archive}.* in ${archivesDir}`);
  }
  if (reasons.length === 0) reasons.push('none of its lanes was given');
  skipped.push({ name: packageName(platform), reason: reasons.join('; ') });
}
for (const lane of laneNames) {
  const install = installs[lane];
  if (chosen.some((item) => item.source.lane === lane)) continue;
  const listed = platforms.filter((platform) => platform.lanes.includes(lane));
  const fits = listed.find((platform) => platform.machine === install.machine);
  const reason = install.reason ?? (fits
    ? `lane ${lane} built a program for ${install.machine}; ${packageName(fits)} is filled from an earlier lane`
    : `lane ${lane} built a program for ${install.machine}, which none of its packages ` +
      `(${listed.map(packageName).join(', ')}) is for`);
  skippedLanes.push({ lane, reason });
}
const packed = await Promise.all(chosen.map(({ platform, source }) => packPlatform(platform, source)));
const main = await packMain();
await fs.writeFile(path.join(out, 'packed.json'),
  `${JSON.stringify({ version, main, platforms: packed, skipped, skippedLanes, skippedArchives }, null, 2)}\n`);
for (const item of [main, ...packed]) console.log(`packed ${item.name}@${version}: ${item.tarball}`);
for (const item of skippedLanes) console.log(`SKIPPED: lane ${item.lane}: ${item.reason}`);
for (const item of skippedArchives) console.log(`SKIPPED: archive ${item.archive}: ${item.reason}`);
for (const item of skipped) console.log(`SKIPPED: ${item.name}: ${item.reason}`);
if (options['require-all'] && skipped.length > 0) {
  console.error(`FAILED: --require-all, and ${skipped.length} of the ${platforms.length} packages were not packed: ` +
                skipped.map((item) => item.name).join(', '));
  process.exit(1);
}
