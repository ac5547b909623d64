#!/usr/bin/env node
// registry.mjs start|stop BUILD: a local npm registry (verdaccio) for the packages' tests.
//
// start installs the pinned tools of package-lock.json and tools/npm into BUILD/tools, starts verdaccio on a
// free port of 127.0.0.1 with its storage in BUILD/registry and no uplinks, and publishes what
// BUILD/packed.json lists; the tests find it through BUILD/registry/state.json, with the pinned
// npm they run (an npm before 10.1, Debian's, say, ignores --os and --cpu). Where the tools
// cannot be installed the state says why, and every test that needs the registry skips.
// stop ends verdaccio by its process id.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import { openSync, closeSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const [command, buildArgument] = process.argv.slice(2);
if (!['start', 'stop'].includes(command) || !buildArgument) {
  console.error('usage: registry.mjs start|stop BUILD');
  process.exit(2);
}
const build = path.resolve(buildArgument);
const tools = path.join(build, 'tools');
const home = path.join(build, 'registry');
const pidFile = path.join(home, 'pid');
const stateFile = path.join(home, 'state.json');
const npmCli = path.join(tools, 'node_modules', 'npm', 'bin', 'npm-cli.js');
const quiet = { npm_config_update_notifier: 'false', npm_config_fund: 'false', npm_config_audit: 'false' };
// The tools come from the caller's registry, through the caller's npm settings (a mirror, a proxy).
const npmEnvironment = { ...process.env, ...quiet };
// Publishing to the local registry takes none of them: its settings are on the command line.
const localNpmEnvironment = {
  ...Object.fromEntries(Object.entries(process.env).filter(([name]) => !/^npm_config_/i.test(name))), ...quiet };

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A process id left by a run that was killed may since have gone to another process. Verdaccio
// renames its process, so it is known by its working folder, where this script starts it.
async function ours(pid) {
  if (!(await fs.access('/proc/self/cwd').then(() => true, () => false))) return true;
  const folder = await fs.readlink(`/proc/${pid}/cwd`).catch(() => '');
  return folder === home;
}

async function stop() {
  const pid = Number(await fs.readFile(pidFile, 'utf8').catch(() => ''));
  await fs.rm(pidFile, { force: true });
  if (!pid || !alive(pid) || !(await ours(pid))) return;
  process.kill(pid, 'SIGTERM');
  for (let waited = 0; waited < 5000 && alive(pid); waited += 50) await sleep(50);
  if (alive(pid)) process.kill(pid, 'SIGKILL');
  console.log(`stopped the registry (process ${pid})`);
}

// The tools are installed again only when the lock file changed; the pinned npm, from
// tools/npm, only when its pin did.
async function installTools() {
  const lock = await fs.readFile(path.join(here, 'package-lock.json'), 'utf8');
  const installedLock = await fs.readFile(path.join(tools, 'package-lock.json'), 'utf8').catch(() => '');
  const complete = await fs.access(path.join(tools, 'node_modules', '.package-lock.json')).then(() => true, () => false);
  if (lock !== installedLock || !complete) {
    await fs.rm(tools, { recursive: true, force: true });
    await fs.mkdir(tools, { recursive: true });
    await fs.copyFile(path.join(here, 'package.json'), path.join(tools, 'package.json'));
    await fs.writeFile(path.join(tools, 'package-lock.json'), lock);
    // npm ci installs exactly the lock file and checks every package against its integrity hash.
    await run('npm', ['ci', '--ignore-scripts', '--no-audit', '--no-fund'],
      { cwd: tools, env: npmEnvironment, maxBuffer: 16 << 20, timeout: 240_000 });
  }
  await run('bash', [path.join(here, '..', '..', 'scripts', 'install_tools.sh'), 'npm', tools],
    { env: npmEnvironment, maxBuffer: 16 << 20, timeout: 240_000 });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(url, options = {}) {
  const response = await fetch(url, { ...options, signal: AbortSignal.timeout(5000) });
  const body = await response.text();
  if (!response.ok) throw new Error(`${options.method ?? 'GET'} ${url}: ${response.status} ${body}`);
  return body;
}

async function start() {
  await stop();  // one left by a run that was killed before its cleanup
  await fs.rm(home, { recursive: true, force: true });
  await fs.rm(path.join(build, 'projects'), { recursive: true, force: true });
  await fs.mkdir(home, { recursive: true });
  try {
    await installTools();
  } catch (error) {
    const reason = `verdaccio could not be installed with npm ci: ${String(error.stderr || error.message).split('\n').filter((line) => line.trim()).slice(0, 2).join(' ')}`;
    await fs.writeFile(stateFile, `${JSON.stringify({ skipped: reason })}\n`);
    console.log(`SKIPPED: ${reason}`);
    return;
  }

  const config = [
    'storage: ./storage',
    'auth:',
    '  htpasswd:',
    '    file: ./htpasswd',
    '    max_users: 10',
    'uplinks: {}',
    'packages:',
    "  '**':",
    '    access: $all',
    '    publish: $authenticated',
    'log: { type: stdout, format: pretty, level: warn }',
    '',
  ].join('\n');
  await fs.writeFile(path.join(home, 'config.yaml'), config);
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const log = openSync(path.join(home, 'verdaccio.log'), 'a');
  // Detached, with its streams in a file, so that CTest does not wait for it: the stop test ends it.
  const server = spawn(process.execPath,
    [path.join(tools, 'node_modules', 'verdaccio', 'bin', 'verdaccio'),
     '--config', path.join(home, 'config.yaml'), '--listen', `127.0.0.1:${port}`],
    { cwd: home, detached: true, stdio: ['ignore', log, log] });
  closeSync(log);
  server.unref();
  await fs.writeFile(pidFile, String(server.pid));
  try {
    let up = false;
    for (let waited = 0; !up && waited < 60_000; waited += 200) {
      if (!alive(server.pid)) throw new Error('verdaccio ended on start');
      up = await request(`${url}-/ping`).then(() => true, () => false);
      if (!up) await sleep(200);
    }
    if (!up) throw new Error('verdaccio did not answer within 60 s');

    const user = { name: 'fixture', password: 'fixture-password', type: 'user', roles: [] };
    const { token } = JSON.parse(await request(`${url}-/user/org.couchdb.user:${user.name}`, {
      method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(user) }));
    // Installs go without the token, which verdaccio checks as slowly as a password.
    const npmrc = path.join(home, 'npmrc');
    const publishNpmrc = path.join(home, 'publish-npmrc');
    await fs.writeFile(npmrc, `registry=${url}\n`);
    await fs.writeFile(publishNpmrc, `registry=${url}\n//127.0.0.1:${port}/:_authToken=${token}\n`);

    const packed = JSON.parse(await fs.readFile(path.join(build, 'packed.json'), 'utf8'));
    const cache = path.join(home, 'npm-cache');
    await Promise.all([packed.main, ...packed.platforms].map(({ tarball }) =>
      run(process.execPath, [npmCli, 'publish', tarball, '--userconfig', publishNpmrc, '--cache', cache, '--registry', url],
        { env: localNpmEnvironment, maxBuffer: 16 << 20, timeout: 120_000 })));
    await fs.writeFile(stateFile, `${JSON.stringify({ url, npmrc, publishNpmrc, npm: npmCli, pid: server.pid }, null, 2)}\n`);
    console.log(`registry ${url} (process ${server.pid}): published ${packed.platforms.length + 1} packages`);
  } catch (error) {
    console.error(String(error.stderr || error.message));
    console.error(await fs.readFile(path.join(home, 'verdaccio.log'), 'utf8').catch(() => ''));
    await stop();
    process.exit(1);
  }
}

await (command === 'start' ? start() : stop());
