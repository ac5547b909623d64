// The TypeScript declarations, as a host's CommonJS and ES module tests use them, compile
// strictly against the installed package, and name what the package exports.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { build, installedProject, registry, requireFrom } from './harness.mjs';

const tsc = path.join(build, 'tools', 'node_modules', 'typescript', 'bin', 'tsc');
const host = `
const program: string = binaryPath();
const emulated: string = binaryPath({ platform: 'linux', arch: 'arm64' });
const expected: Outcome = outcome(modes.fail);
const status: 0 | 2 | 3 | 101 = exitStatus.writeFailure;
const texts: string[] = [messages.custom, messages.sentinel, messages.fail, messages.unknownModePrefix,
                         messages.writeFailurePrefix, version, DEFAULT_MODE, outcome().stdout];
const env: Record<string, string> = { [MODE_VARIABLE]: modes.sentinel, [SEAM_OUT_VARIABLE]: 'seam.txt',
                                      [BINARY_VARIABLE]: program };
const error: PostStepFixtureError | undefined = undefined;
const mode: Mode = 'empty';
export { emulated, expected, status, texts, env, error, mode };
`;
const names = 'binaryPath, outcome, modes, messages, exitStatus, version, DEFAULT_MODE, MODE_VARIABLE, ' +
  'SEAM_OUT_VARIABLE, BINARY_VARIABLE, PostStepFixtureError';

test('a host written in TypeScript compiles against the declarations', { skip: registry().skipped }, () => {
  const { directory } = installedProject('types', ['--omit=optional']);
  fs.writeFileSync(path.join(directory, 'host.cts'),
    `import { ${names}, type Outcome, type Mode } from 'post-step-fixture';\n${host}`);
  fs.writeFileSync(path.join(directory, 'host.mts'),
    `import fixture, { ${names}, type Outcome, type Mode } from 'post-step-fixture';\n${host}` +
    'export const same: typeof binaryPath = fixture.binaryPath;\n');
  fs.writeFileSync(path.join(directory, 'tsconfig.json'), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16',
                       target: 'es2022', types: [] },
    files: ['host.cts', 'host.mts'],
  }));
  const compile = spawnSync(process.execPath, [tsc, '-p', directory], { encoding: 'utf8' });
  assert.equal(compile.status, 0, `${compile.stdout}${compile.stderr}`);

  const declared = fs.readFileSync(path.join(directory, 'node_modules', 'post-step-fixture', 'index.d.ts'), 'utf8')
    .matchAll(/^export declare (?:const|function|class) (\w+)/gm);
  assert.deepEqual([...declared].map(([, name]) => name).sort(), Object.keys(requireFrom(directory)).sort());
});
