// `npm install --omit=optional` installs no program; binaryPath() says which package is
// missing for which platform, and both ways out, neither saving a platform package.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { platforms } from '../lanes.mjs';
import { importFrom, installedPlatforms, installedProject, npmInProject, packed, registry,
         requireFrom } from './harness.mjs';

delete process.env.POST_STEP_FIXTURE_BINARY;

test('an install with --omit=optional has no program and says how to get one', { skip: registry().skipped },
  async () => {
    const { directory } = installedProject('omit-optional', ['--omit=optional']);
    assert.deepEqual(installedPlatforms(directory), []);
    const key = `${process.platform}-${process.arch}`;
    const expected = {
      name: 'PostStepFixtureError',
      code: 'POST_STEP_FIXTURE_NOT_INSTALLED',
      message:
        `post-step-fixture: the program for ${key} is in the package @post-step-fixture/${key}, ` +
        'which is not installed (were optional dependencies left out?).\n' +
        'Install it: npm install --include=optional\n' +
        'or build the program yourself and set POST_STEP_FIXTURE_BINARY to its path.',
    };
    assert.throws(() => requireFrom(directory).binaryPath(), expected);
    // Another platform's package: npm installs it only when forced, and it must not be saved.
    const other = key === 'win32-arm64' ? { platform: 'linux', arch: 'arm64' } : { platform: 'win32', arch: 'arm64' };
    const otherKey = `${other.platform}-${other.arch}`;
    assert.throws(() => requireFrom(directory).binaryPath(other), {
      ...expected,
      message:
        `post-step-fixture: the program for ${otherKey} is in the package @post-step-fixture/${otherKey}, ` +
        `which is not installed (npm installs it only on ${otherKey} unless forced).\n` +
        `Install it: npm install --no-save --force @post-step-fixture/${otherKey}@${packed.version}\n` +
        'or build the program yourself and set POST_STEP_FIXTURE_BINARY to its path.',
    });
    const module = await importFrom(directory);
    assert.throws(() => module.binaryPath(), expected);
    assert.throws(() => module.binaryPath({ platform: 'aix', arch: 'ppc64' }), {
      code: 'POST_STEP_FIXTURE_UNSUPPORTED',
      message:
        'post-step-fixture: there is no prebuilt program for aix-ppc64 (there is for ' +
        `${platforms.map(({ os, cpu }) => `${os}-${cpu}`).join(', ')}).\n` +
        'Build the program yourself and set POST_STEP_FIXTURE_BINARY to its path.',
    });

    // The install the advice gives brings the program, and the project's dependencies stay as they were.
    const manifest = fs.readFileSync(path.join(directory, 'package.json'), 'utf8');
    npmInProject(directory, /^Install it: npm (.*)$/m.exec(expected.message)[1].split(' '));
    assert.deepEqual(installedPlatforms(directory), [key]);
    assert.equal(fs.readFileSync(path.join(directory, 'package.json'), 'utf8'), manifest);
    assert.equal(fs.existsSync(requireFrom(directory).binaryPath()), true);
  });
