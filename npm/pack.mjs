#!/usr/bin/env node
// pack.mjs --lanes DIR --version X.Y.Z --out DIR
//
// Fills one npm package per platform from the program one of its lanes installed
// (`cmake --install DIR/<lane>`), stamps the main package with the same version and its
// platform packages as optional dependencies, and packs them all into OUT/packages.
// OUT/packed.json says what was packed from which lane and, for each package and each lane left
// out, why.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const mainPackageDir = path.join(here, 'post-step-fixture');
const licence = path.join(here, 'LICENSE');
// The mark of a package whose program the project's suite has not run on any system yet.
const NOT_RUN_HERE = '**Built, not run here**';
const PROGRAM = 'post_step_fixture';

const { values: options } = parseArgs({
  options: { lanes: { type: 'string' }, version: { type: 'string' }, out: { type: 'string' } },
});
for (const name of ['lanes', 'version', 'out']) {
  if (!options[name]) {
    console.error(`usage: pack.mjs --lanes DIR --version X.Y.Z --out DIR (--${name} is missing)`);
    process.exit(2);
  }
}
const lanesRoot = path.resolve(options.lanes);
const out = path.resolve(options.out);
const { version } = options;
const { scope, project, lanes, platforms } =
  JSON.parse(await fs.readFile(path.join(here, 'platforms.json'), 'utf8'));

const exists = (file) => fs.access(file).then(() => true, () => false);
const executableName = (os) => (os === 'win32' ? `${PROGRAM}.exe` : PROGRAM);
const packageName = (platform) => `${scope}/${platform.os}-${platform.cpu}`;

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

// The version a lane's build was configured for, from its cache; undefined when it has none.
async function configuredVersion(laneDir) {
  const cache = await fs.readFile(path.join(laneDir, 'CMakeCache.txt'), 'latin1');
  return /^CMAKE_PROJECT_VERSION:[A-Z]+=(.*)$/m.exec(cache)?.[1].trim();
}

// Installs LANE's program; gives its path and machine, or why the lane cannot be packed.
async function installLane(lane) {
  const laneDir = path.join(lanesRoot, lane);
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
  for (const executable of [executableName('linux'), executableName('win32')]) {
    const installed = path.join(prefix, 'bin', executable);
    if (!(await exists(installed))) continue;
    const handle = await fs.open(installed);
    const { buffer } = await handle.read(Buffer.alloc(4096), 0, 4096, 0).finally(() => handle.close());
    return { installed, machine: machineOf(buffer) };
  }
  return { reason: `lane ${lane} installs no bin/${executableName('linux')} nor bin/${executableName('win32')}` };
}

// What the package's README says of how far its program was tried: the truth of the lane that
// built it, on the machine that packed it.
function trialNote(platform, lane) {
  const { runs } = lanes[lane] ?? {};
  if (!runs) {
    return `${NOT_RUN_HERE}: the ${project} project builds this program, but its suite does not run it on ` +
           `${platform.system} or under an emulator yet.`;
  }
  const host = platforms.find((candidate) => candidate.os === process.platform && candidate.cpu === process.arch);
  const where = host ? host.system : `${process.platform} on ${process.arch}`;
  const itself = host === platform ? '' : ` It has not run on ${platform.system} itself.`;
  return `Run here: the ${project} project's suite runs this build ${runs}, on ${where}.${itself}`;
}

async function packPlatform(platform, lane, installed) {
  const name = packageName(platform);
  const executable = executableName(platform.os);
  const stage = path.join(out, 'stage', `${platform.os}-${platform.cpu}`);
  await fs.rm(stage, { recursive: true, force: true });
  await fs.mkdir(path.join(stage, 'bin'), { recursive: true });
  const packaged = path.join(stage, 'bin', executable);
  await fs.copyFile(installed, packaged);
  await fs.chmod(packaged, 0o755);  // Windows ignores the bit; npm and tar keep it for the rest
  await fs.copyFile(licence, path.join(stage, 'LICENSE'));
  const note = trialNote(platform, lane);
  const readme = [
    `# ${name}`,
    '',
    `The \`${PROGRAM}\` program of the ${project} project for ${platform.system}, version ${version}, as ` +
    `\`bin/${executable}\`, built by the project's \`${lane}\` lane.`,
    'Install the package `post-step-fixture` instead: it picks this one on such a machine, and its',
    '`binaryPath()` gives the program\'s path. What the program does is in the README of the',
    `${project} project.`,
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
    os: [platform.os],
    cpu: [platform.cpu],
    // Package managers that keep packages zipped must unpack this one to run its program.
    preferUnplugged: true,
    publishConfig: { access: 'public' },
  };
  await fs.writeFile(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return { name, lane, os: platform.os, cpu: platform.cpu, executable: packaged, tarball: await npmPack(stage),
           notRunHere: note.startsWith(NOT_RUN_HERE), note };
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
  // Every platform, built here or not: the release publishes the whole set at this version.
  const optionalDependencies = Object.fromEntries(
    platforms.map((platform) => [packageName(platform), version]));
  const manifest = { ...source, version, optionalDependencies };
  await fs.writeFile(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return { name: source.name, tarball: await npmPack(stage) };
}

await fs.rm(path.join(out, 'packages'), { recursive: true, force: true });
await fs.mkdir(path.join(out, 'packages'), { recursive: true });
// Each package is filled from the first of its lanes that was built and whose program is for
// its machine, so that a lane counts for whichever package fits what it built (the native lane
// of an ARM64 machine fills linux-arm64). A lane that fills nothing is skipped with the reason.
const laneNames = [...new Set(platforms.flatMap((platform) => platform.lanes))];
const installs = Object.fromEntries(await Promise.all(laneNames.map(async (lane) => [lane, await installLane(lane)])));
const chosen = [];
const skipped = [];
const skippedLanes = [];
for (const platform of platforms) {
  const lane = platform.lanes.find((candidate) => installs[candidate].machine === platform.machine);
  if (lane) {
    chosen.push({ platform, lane });
    continue;
  }
  const reasons = platform.lanes.map((candidate) => installs[candidate].reason ??
    `lane ${candidate} built a program for ${installs[candidate].machine}, not ${platform.machine}`);
  skipped.push({ name: packageName(platform), reason: reasons.join('; ') });
}
for (const lane of laneNames) {
  const install = installs[lane];
  if (chosen.some((item) => item.lane === lane)) continue;
  const listed = platforms.filter((platform) => platform.lanes.includes(lane));
  const fits = listed.find((platform) => platform.machine === install.machine);
  const reason = install.reason ?? (fits
    ? `lane ${lane} built a program for ${install.machine}; ${packageName(fits)} is filled from an earlier lane`
    : `lane ${lane} built a program for ${install.machine}, which none of its packages ` +
      `(${listed.map(packageName).join(', ')}) is for`);
  skippedLanes.push({ lane, reason });
}
const packed = await Promise.all(chosen.map(({ platform, lane }) => packPlatform(platform, lane, installs[lane].installed)));
const main = await packMain();
await fs.writeFile(path.join(out, 'packed.json'),
  `${JSON.stringify({ version, main, platforms: packed, skipped, skippedLanes }, null, 2)}\n`);
for (const item of [main, ...packed]) console.log(`packed ${item.name}@${version}: ${item.tarball}`);
for (const item of skippedLanes) console.log(`SKIPPED: lane ${item.lane}: ${item.reason}`);
for (const item of skipped) console.log(`SKIPPED: ${item.name}: ${item.reason}`);
