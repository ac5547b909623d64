// The lanes that fill npm packages, read from the project's CMakePresets.json, where each
// lane is a configure preset whose "vendor" field has a "post-step-fixture" map: its
// "platform" (the release archive and the npm os and cpu it fills), "runs" (how the suite
// runs its program, as the package's README says it) and "npm-pack" (true: the npm lane packs
// it into its platform's package; "any": into whichever package its program is for, after
// that package's own lane, as the native lane of an ARM64 machine fills linux-arm64).
import fs from 'node:fs';

export const scope = '@post-step-fixture';
const presets = JSON.parse(fs.readFileSync(new URL('../CMakePresets.json', import.meta.url), 'utf8'));
const rows = presets.configurePresets
  .filter((preset) => preset.vendor?.['post-step-fixture']?.['npm-pack'])
  .map((preset) => ({ name: preset.name, ...preset.vendor['post-step-fixture'] }));
// Lane name → { runs }: undefined where the suite does not run its program.
export const lanes = Object.fromEntries(rows.map(({ name, runs }) => [name, { runs }]));
// One per package, in the presets' order: what it is for, and the lanes that may fill it.
const anyPlatform = rows.filter((row) => row['npm-pack'] === 'any').map((row) => row.name);
export const platforms = rows.filter((row) => row.platform).map((row) => ({
  ...row.platform,
  lanes: [row.name, ...anyPlatform.filter((name) => name !== row.name)],
}));
export const packageName = (platform) => `${scope}/${platform.os}-${platform.cpu}`;
