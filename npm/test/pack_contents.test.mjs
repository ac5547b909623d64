// What one packed package holds (POST_STEP_FIXTURE_PACKAGE names it): exactly its files, the
// program with its run bit, a manifest that selects the platform, and no install script.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { packageName, platforms } from '../lanes.mjs';
import { build, cleanNpmEnvironment, notPacked, packed, platformPackage } from './harness.mjs';

const name = process.env.POST_STEP_FIXTURE_PACKAGE;
const main = name === packed.main.name;
const skip = main ? undefined : notPacked(name);
const lifecycle = ['preinstall', 'install', 'postinstall', 'prepare', 'preprepare', 'postprepare'];

function contents(tarball) {
  const pack = spawnSync('npm', ['pack', '--dry-run', '--json', tarball], { cwd: build, encoding: 'utf8',
    env: cleanNpmEnvironment() });
  assert.equal(pack.status, 0, pack.stderr);
  const unpacked = fs.mkdtempSync(path.join(build, 'unpacked-'));
  try {
    assert.equal(spawnSync('tar', ['-xzf', tarball, '-C', unpacked]).status, 0);
    const read = (file) => fs.readFileSync(path.join(unpacked, 'package', file), 'utf8');
    return { files: JSON.parse(pack.stdout)[0].files, manifest: JSON.parse(read('package.json')),
             readme: read('README.md') };
  } finally {
    fs.rmSync(unpacked, { recursive: true, force: true });
  }
}

test(`${name} holds what it should and nothing else`, { skip }, () => {
  const { files, manifest, readme } = contents(main ? packed.main.tarball : platformPackage(name).tarball);
  assert.equal(manifest.name, name);
  assert.equal(manifest.version, packed.version);
  assert.deepEqual(lifecycle.filter((script) => manifest.scripts?.[script] !== undefined), []);
  const paths = files.map((file) => file.path).sort();
  if (main) {
    assert.deepEqual(paths, ['LICENSE', 'README.md', 'constants.json', 'docs/behaviour.md', 'index.d.mts', 'index.d.ts', 'index.js', 'index.mjs',
                             'package.json']);
    assert.deepEqual(manifest.optionalDependencies, Object.fromEntries(
      platforms.map((platform) => [packageName(platform), packed.version])));
    assert.equal(manifest.dependencies, undefined);
    return;
  }
  const platform = platformPackage(name);
  const executable = `bin/${platform.os === 'win32' ? 'post_step_fixture.exe' : 'post_step_fixture'}`;
  assert.deepEqual(paths, ['LICENSE', 'README.md', executable, 'package.json'].sort());
  for (const file of files) {
    assert.equal(file.mode & 0o111, file.path === executable ? 0o111 : 0, `the run bits of ${file.path}`);
  }
  assert.deepEqual({ os: manifest.os, cpu: manifest.cpu }, { os: [platform.os], cpu: [platform.cpu] });
  assert.equal(manifest.dependencies, undefined);
  assert.equal(readme.includes('Built, not run here'), platform.notRunHere);
  // What the README says of how its program was run is the lane's own, and names the project.
  assert.ok(readme.includes(platform.note), `the README of ${name} says: ${platform.note}`);
  assert.ok(readme.includes('post_step_fixture project'), `the README of ${name} names the project`);
});
