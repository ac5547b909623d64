#!/usr/bin/env node
// publish.mjs PACKED [--npm NPM_CLI] [-- NPM_OPTION...]
//
// Publishes the packages pack.mjs packed (PACKED is its packed.json): the platform packages
// first and the main package last, as it names them all. A version the registry has already is
// skipped, so a release that failed half-way is finished by running this again; one published
// with other contents is skipped with a warning, as no version can be published twice. It stops
// at the first package that fails to publish, so the main package never names one missing.
// NPM_CLI is the npm-cli.js to run (default: the npm on PATH); NPM_OPTIONS (--registry,
// --userconfig, --cache) go to each `npm view` and `npm publish`. Without a token in the npm
// settings, npm 11.5.1 or later publishes from a GitHub Actions job through npm's trusted
// publishing, which the job's id-token permission allows.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { parseArgs } from 'node:util';

const USAGE = 'usage: publish.mjs PACKED [--npm NPM_CLI] [-- NPM_OPTION...]';
const { values, positionals } = (() => {
  try {
    return parseArgs({ options: { npm: { type: 'string' } }, allowPositionals: true });
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    process.exit(2);
  }
})();
const [packedFile, ...npmOptions] = positionals;
if (!packedFile) {
  console.error(USAGE);
  process.exit(2);
}
const packed = JSON.parse(fs.readFileSync(packedFile, 'utf8'));
const [npmCommand, ...npmFirst] = values.npm ? [process.execPath, values.npm] : ['npm'];

function npm(args) {
  const run = spawnSync(npmCommand, [...npmFirst, ...args, ...npmOptions, '--no-update-notifier'],
    { encoding: 'utf8', maxBuffer: 16 << 20 });
  return { status: run.status, stdout: run.stdout ?? '', output: `${run.stdout ?? ''}${run.stderr ?? ''}${run.error ?? ''}` };
}

// The integrity the registry records for NAME@VERSION, '' when it has no such version (npm
// answers E404 for a package it has never had); undefined when it could not be asked.
function publishedIntegrity(nameAtVersion) {
  const view = npm(['view', nameAtVersion, 'dist.integrity', '--json']);
  if (view.status === 0) return view.stdout.trim() === '' ? '' : JSON.parse(view.stdout);
  if (/\bE404\b/.test(view.output)) return '';
  console.error(view.output.trim());
  return undefined;
}

for (const { name, tarball } of [...packed.platforms, packed.main]) {
  const nameAtVersion = `${name}@${packed.version}`;
  const published = publishedIntegrity(nameAtVersion);
  if (published === undefined) {
    console.log(`::error::could not ask the registry whether ${nameAtVersion} is published`);
    process.exit(1);
  }
  if (published !== '') {
    const integrity = `sha512-${createHash('sha512').update(fs.readFileSync(tarball)).digest('base64')}`;
    console.log(published === integrity ? `already published: ${nameAtVersion}`
      : `::warning::already published: ${nameAtVersion}, with other contents (${published}; this one ${integrity}), left as it is`);
    continue;
  }
  const publish = npm(['publish', tarball, '--access', 'public']);
  if (publish.status !== 0) {
    console.error(publish.output.trim());
    console.log(`::error::${nameAtVersion} was not published; what follows it was not tried`);
    process.exit(1);
  }
  console.log(`published ${nameAtVersion}`);
}
