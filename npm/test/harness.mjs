// What the packages' tests share: the packing's record, the local registry, fresh host
// projects installed from it, and running the program as a host does.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const build = path.resolve(process.env.POST_STEP_FIXTURE_NPM_BUILD ?? 'build/npm');
export const packed = JSON.parse(fs.readFileSync(path.join(build, 'packed.json'), 'utf8'));

// The reason a package was not packed, or undefined when it was.
export function notPacked(name) {
  if (packed.platforms.some((platform) => platform.name === name)) return undefined;
  const skipped = packed.skipped.find((item) => item.name === name);
  return skipped ? `${name} was not packed: ${skipped.reason}` : `${name} was not packed`;
}
export const platformPackage = (name) => packed.platforms.find((platform) => platform.name === name);

export function registry() {
  const stateFile = path.join(build, 'registry', 'state.json');
  if (!fs.existsSync(stateFile)) return { skipped: `the registry was not started (no ${stateFile})` };
  return JSON.parse(fs.readFileSync(stateFile, 'utf8'));
}

// The reason COMMAND cannot be run here, or undefined.
export function missingCommand(command, debianPackage) {
  const found = spawnSync('sh', ['-c', 'command -v "$1"', 'sh', command], { encoding: 'utf8' });
  return found.status === 0 ? undefined : `${command} is not installed (${debianPackage})`;
}

// This process's environment without npm's settings (npm_config_*, in any case), which npm
// would take over a fresh project's own: a caller's npm_config_omit=optional, say, installs no
// program. What the local registry needs is given on the command line.
export function cleanNpmEnvironment() {
  return Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^npm_config_/i.test(name)));
}

// The npm the tests run, as a command and its first words: the one pinned in package-lock.json,
// which the registry's start installed.
export const npmCommand = () => [process.execPath, registry().npm];

// The reason the tests' npm cannot install another platform's packages, or undefined: an npm
// before 10.1 ignores --os and --cpu and installs this machine's.
export function lacksPlatformOptions() {
  const [command, ...args] = npmCommand();
  const version = spawnSync(command, [...args, '--version'], { encoding: 'utf8', env: cleanNpmEnvironment() })
    .stdout?.trim() ?? '';
  const [major, minor] = version.split('.').map(Number);
  return major > 10 || (major === 10 && minor >= 1) ? undefined
    : `npm ${version || '(its version unknown)'} ignores --os and --cpu (10.1 or later has them)`;
}

// Runs npm ARGS in the project DIRECTORY against the local registry; gives what it printed.
export function npmInProject(directory, args) {
  const { url, npmrc } = registry();
  const [command, ...first] = npmCommand();
  const run = spawnSync(command, [...first, ...args, '--userconfig', npmrc, '--registry', url,
    '--cache', path.join(directory, '.npm-cache'), '--no-audit', '--no-fund', '--no-update-notifier'],
  { cwd: directory, encoding: 'utf8', env: cleanNpmEnvironment() });
  const output = `${run.stdout}${run.stderr}`;
  assert.equal(run.status, 0, `npm ${args.join(' ')} failed:\n${output}`);
  return output;
}

// A new project in the build folder with post-step-fixture installed from the local registry
// with npm's FLAGS; gives its folder and what npm printed.
export function installedProject(label, flags = []) {
  const parent = path.join(build, 'projects');
  fs.mkdirSync(parent, { recursive: true });
  const directory = fs.mkdtempSync(path.join(parent, `${label}-`));
  fs.writeFileSync(path.join(directory, 'package.json'),
    `${JSON.stringify({ name: `host-${label}`, version: '1.0.0', private: true }, null, 2)}\n`);
  const output = npmInProject(directory, ['install', `${packed.main.name}@${packed.version}`, ...flags]);
  return { directory, output };
}

// The platform packages npm put into PROJECT.
export function installedPlatforms(directory) {
  const scope = path.join(directory, 'node_modules', '@post-step-fixture');
  return fs.existsSync(scope) ? fs.readdirSync(scope).sort() : [];
}

// The installed package as a host's CommonJS code and as its ES module code see it.
export function requireFrom(directory) {
  return createRequire(path.join(directory, 'package.json'))(packed.main.name);
}
export async function importFrom(directory) {
  // A module of the project's own, so that node resolves the name through the package's exports.
  const entry = path.join(directory, 'host-entry.mjs');
  fs.writeFileSync(entry, `export * from '${packed.main.name}';\nexport { default } from '${packed.main.name}';\n`);
  return import(pathToFileURL(entry).href);
}

// Runs PROGRAM (through RUNNER, a command and its first words) in every mode with a record
// asked for, as a host does: stdin piped, stdout and stderr read as bytes. SEAM_PATH gives the
// path the program is to be told for a file here.
export function checkEveryMode(fixture, program, { runner = [], seamPath = (file) => file } = {}) {
  const records = fs.mkdtempSync(path.join(build, 'records-'));
  // White space at both ends, U+3000 among it, and a dash inside that must be kept.
  const input = Buffer.from('\t\u3000 payload \u2014 ok \r\n', 'utf8');
  const record = Buffer.from('payload \u2014 ok', 'utf8');
  const modes = [undefined, ...Object.values(fixture.modes), 'Custom', 'no-such-mode'];
  try {
    for (const [index, mode] of modes.entries()) {
      const seam = path.join(records, `record-${index}`);
      const env = { ...process.env, [fixture.SEAM_OUT_VARIABLE]: seamPath(seam) };
      delete env[fixture.MODE_VARIABLE];
      if (mode !== undefined) env[fixture.MODE_VARIABLE] = mode;
      const start = () => spawnSync(runner[0] ?? program, [...runner.slice(1), ...(runner.length ? [program] : [])],
        { input, env, timeout: 60_000 });
      let result = start();
      const expected = fixture.outcome(mode);
      const name = mode === undefined ? 'mode not set' : `mode ${JSON.stringify(mode)}`;
      assert.equal(result.error, undefined, `${name}: ${result.error}`);
      assert.deepEqual(
        { stdout: result.stdout, stderr: result.stderr, status: result.status },
        { stdout: Buffer.from(expected.stdout, 'utf8'), stderr: Buffer.from(expected.stderr, 'utf8'),
          status: expected.status }, name);
      assert.deepEqual(fs.readFileSync(seam), record, `${name}: the seam record`);
    }
  } finally {
    fs.rmSync(records, { recursive: true, force: true });
  }
}
