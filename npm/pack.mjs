#!/usr/bin/env node
// pack.mjs --lanes DIR --version X.Y.Z --out DIR
//
// Fills one npm package per platform from the program its lane installed
// (`cmake --install DIR/<lane>`), stamps the main package with the same version and its
// platform packages as optional dependencies, and packs them all into OUT/packages.
// OUT/packed.json says what was packed and, for each lane that was not built, why not.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const mainPackageDir = path.join(here, 'post-step-fixture');
const licence = path.join(here, 'LICENSE');
// The mark of the Windows ARM64 and macOS packages until a hosted workflow runs their suites.
const NOT_RUN_HERE =
  '**Built, not run here**: the project\'s own suite does not run this build on its system yet.';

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
const { scope, platforms } = JSON.parse(await fs.readFile(path.join(here, 'platforms.json'), 'utf8'));

const exists = (file) => fs.access(file).then(() => true, () => false);
const executableName = (os) => (os === 'win32' ? 'post_step_fixture.exe' : 'post_step_fixture');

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

async function packPlatform(platform) {
  const key = `${platform.os}-${platform.cpu}`;
  const name = `${scope}/${key}`;
  const laneDir = path.join(lanesRoot, platform.lane);
  if (!(await exists(path.join(laneDir, 'CMakeCache.txt')))) {
    return { skipped: { name, lane: platform.lane, reason: `lane ${platform.lane} was not built (no ${laneDir})` } };
  }
  const prefix = path.join(out, 'install', platform.lane);
  await fs.rm(prefix, { recursive: true, force: true });
  try {
    await run('cmake', ['--install', laneDir, '--prefix', prefix, '--strip']);
  } catch (error) {
    // A lane whose build failed has said so itself.
    const why = String(error.stderr || error.message).split('\n').find((line) => line.trim());
    return { skipped: { name, lane: platform.lane, reason: `lane ${platform.lane} installs no program: ${why}` } };
  }
  const executable = executableName(platform.os);
  const installed = path.join(prefix, 'bin', executable);
  const handle = await fs.open(installed);
  const { buffer } = await handle.read(Buffer.alloc(4096), 0, 4096, 0).finally(() => handle.close());
  const machine = machineOf(buffer);
  if (machine !== platform.machine) {
    throw new Error(`lane ${platform.lane} installed ${installed} for ${machine}, not ${platform.machine}`);
  }

  const stage = path.join(out, 'stage', key);
  await fs.rm(stage, { recursive: true, force: true });
  await fs.mkdir(path.join(stage, 'bin'), { recursive: true });
  const packaged = path.join(stage, 'bin', executable);
  await fs.copyFile(installed, packaged);
  await fs.chmod(packaged, 0o755);  // Windows ignores the bit; npm and tar keep it for the rest
  await fs.copyFile(licence, path.join(stage, 'LICENSE'));
  const readme = [
    `# ${name}`,
    '',
    `The \`post_step_fixture\` program for ${platform.system}, version ${version}, as \`bin/${executable}\`.`,
    'Install the package `post-step-fixture` instead: it picks this one on such a machine, and its',
    '`binaryPath()` gives the program\'s path.',
    ...(platform.notRunHere ? ['', NOT_RUN_HERE] : []),
    '',
  ].join('\n');
  await fs.writeFile(path.join(stage, 'README.md'), readme);
  const manifest = {
    name,
    version,
    description: `The post_step_fixture program for ${platform.system}`,
    license: 'MIT',
    os: [platform.os],
    cpu: [platform.cpu],
    // Package managers that keep packages zipped must unpack this one to run its program.
    preferUnplugged: true,
    publishConfig: { access: 'public' },
  };
  await fs.writeFile(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return { packed: { name, lane: platform.lane, os: platform.os, cpu: platform.cpu, executable: packaged,
                     tarball: await npmPack(stage), notRunHere: Boolean(platform.notRunHere) } };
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
    platforms.map((platform) => [`${scope}/${platform.os}-${platform.cpu}`, version]));
  const manifest = { ...source, version, optionalDependencies };
  await fs.writeFile(path.join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return { name: source.name, tarball: await npmPack(stage) };
}

await fs.rm(path.join(out, 'packages'), { recursive: true, force: true });
await fs.mkdir(path.join(out, 'packages'), { recursive: true });
const results = await Promise.all(platforms.map(packPlatform));
const main = await packMain();
const packed = results.flatMap((result) => (result.packed ? [result.packed] : []));
const skipped = results.flatMap((result) => (result.skipped ? [result.skipped] : []));
await fs.writeFile(path.join(out, 'packed.json'),
  `${JSON.stringify({ version, main, platforms: packed, skipped }, null, 2)}\n`);
for (const item of [main, ...packed]) console.log(`packed ${item.name}@${version}: ${item.tarball}`);
for (const item of skipped) console.log(`SKIPPED: ${item.name}: ${item.reason}`);
