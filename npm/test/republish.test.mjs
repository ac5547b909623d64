// npm/publish.mjs against the local registry: a release that failed half-way is finished by
// running it again, and a third run publishes nothing. Packages of their own, named for this
// run, so that those the other tests install stay as they are.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { build, cleanNpmEnvironment, npmCommand, registry } from './harness.mjs';

const publishScript = fileURLToPath(new URL('../publish.mjs', import.meta.url));
const state = registry();

// Runs npm/publish.mjs on PACKED_FILE against the local registry, with npm's cache in FOLDER.
function publish(packedFile, folder) {
  const run = spawnSync(process.execPath, [publishScript, packedFile, '--npm', state.npm, '--',
    '--registry', state.url, '--userconfig', state.publishNpmrc, '--cache', path.join(folder, 'npm-cache')],
  { encoding: 'utf8', env: cleanNpmEnvironment() });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

test('a publish that failed half-way, run again, publishes the rest, and once more nothing', {
  skip: state.skipped,
}, () => {
  const folder = fs.mkdtempSync(path.join(build, 'republish-'));
  const scope = `@${path.basename(folder).toLowerCase().replace(/[^a-z0-9-]/g, '-')}`;
  const version = '1.2.3';
  const [command, ...first] = npmCommand();
  // NAME@version packed with DESCRIPTION, in a folder of its own.
  const pack = (name, description) => {
    const source = fs.mkdtempSync(path.join(folder, 'package-'));
    fs.writeFileSync(path.join(source, 'package.json'), JSON.stringify({ name, version, description }));
    const packing = spawnSync(command, [...first, 'pack', '--json'], { cwd: source, encoding: 'utf8', env: cleanNpmEnvironment() });
    assert.equal(packing.status, 0, packing.stderr);
    return path.join(source, JSON.parse(packing.stdout)[0].filename);
  };
  const names = [`${scope}/linux-x64`, `${scope}/linux-arm64`, `${scope}/main`];
  const tarballs = names.map((name) => pack(name, 'the one released'));
  const packedFile = (tarballOf) => {
    const file = path.join(fs.mkdtempSync(path.join(folder, 'packed-')), 'packed.json');
    const item = (index) => ({ name: names[index], tarball: tarballOf(index) });
    fs.writeFileSync(file, JSON.stringify({ version, platforms: [item(0), item(1)], main: item(2) }));
    return file;
  };
  // The names the registry has this version of.
  const published = () => names.filter((name) => spawnSync(command, [...first, 'view', `${name}@${version}`,
    'version', '--registry', state.url, '--userconfig', state.npmrc, '--cache', path.join(folder, 'npm-cache')],
  { encoding: 'utf8', env: cleanNpmEnvironment() }).stdout.trim() === version);

  // The second platform package broken: the first is published, the main package not tried.
  const broken = path.join(folder, 'broken.tgz');
  fs.writeFileSync(broken, 'not a tarball');
  const failed = publish(packedFile((index) => (index === 1 ? broken : tarballs[index])), folder);
  assert.equal(failed.status, 1, failed.output);
  assert.match(failed.output, new RegExp(`published ${names[0]}@${version}\n`));
  assert.match(failed.output, new RegExp(`::error::${names[1]}@${version} was not published`));
  assert.deepEqual(published(), [names[0]]);

  const again = publish(packedFile((index) => tarballs[index]), folder);
  assert.equal(again.status, 0, again.output);
  assert.deepEqual(again.output.split('\n').filter((line) => /^(already )?published/.test(line)), [
    `already published: ${names[0]}@${version}`, `published ${names[1]}@${version}`, `published ${names[2]}@${version}`]);
  assert.deepEqual(published(), names);

  // Once more, the main package packed anew with other contents: nothing is published, and the
  // difference is a warning.
  const repacked = pack(names[2], 'packed again');
  const onceMore = publish(packedFile((index) => (index === 2 ? repacked : tarballs[index])), folder);
  assert.equal(onceMore.status, 0, onceMore.output);
  assert.doesNotMatch(onceMore.output, /^published/m);
  assert.match(onceMore.output, new RegExp(`^::warning::already published: ${names[2]}@${version}, with other contents`, 'm'));
  fs.rmSync(folder, { recursive: true, force: true });
});
