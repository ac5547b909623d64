// The package's constants against the program's README, read on their own: the outcome
// table, the variables and the write-failure message, so that a slip in either shows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const fixture = createRequire(import.meta.url)('../post-step-fixture/index.js');
const readme = fs.readFileSync(new URL('../../README.md', import.meta.url), 'utf8');

// The rows of the table that follows HEADING, as arrays of cells.
function table(heading) {
  const section = readme.slice(readme.indexOf(`\n## ${heading}\n`));
  const lines = section.split('\n').filter((line) => line.startsWith('|'));
  const rows = [];
  for (const line of lines.slice(2)) {
    rows.push(line.slice(1, -1).split(' | ').map((cell) => cell.trim()));
    if (!section.includes(`${line}\n|`)) break;
  }
  return rows;
}

// A cell of the outcome table: — for nothing, or `text` + LF, perhaps with its length in bytes;
// for an unknown mode the mode comes between the text and the line feed.
function streamText(cell, mode) {
  if (cell === '\u2014') return '';
  const parts = /^`([^`]+)`( \+ the mode, unchanged)? \+ LF(?: \((\d+) bytes[;)])?/.exec(cell);
  assert.ok(parts, `a cell of the outcome table: ${cell}`);
  const text = `${parts[1]}${parts[2] ? mode : ''}\n`;
  if (parts[3]) assert.equal(Buffer.byteLength(text, 'utf8'), Number(parts[3]), `the length of ${cell}`);
  return text;
}

test('outcome() and the mode names are those of the README\'s outcome table', () => {
  const rows = table('Outcomes');
  assert.equal(rows.length, 5);
  const named = rows.filter(([mode]) => mode.startsWith('`'));
  assert.deepEqual(named.map(([mode]) => mode.slice(1, -1)), Object.values(fixture.modes));
  for (const [cell, stdout, stderr, status] of rows) {
    const modes = cell.startsWith('`') ? [cell.slice(1, -1)] : ['Custom', ' custom', '', 'x'];
    for (const mode of modes) {
      assert.deepEqual(fixture.outcome(mode),
        { stdout: streamText(stdout, mode), stderr: streamText(stderr, mode), status: Number(status) },
        `mode ${JSON.stringify(mode)}`);
    }
  }
});

test('the variables, the default mode and a failed write are the README\'s', () => {
  const variables = table('The two variables');
  assert.deepEqual(variables.map(([name]) => name),
    [`\`${fixture.MODE_VARIABLE}\``, `\`${fixture.SEAM_OUT_VARIABLE}\``]);
  assert.match(variables[0][1], new RegExp(`; \`${fixture.DEFAULT_MODE}\` when not set$`));
  assert.deepEqual(fixture.outcome(undefined), fixture.outcome(fixture.DEFAULT_MODE));
  assert.ok(readme.includes(
    `\`${fixture.messages.writeFailurePrefix}stdout: <the system's description>\` (or \`stderr\`)`),
  'the README\'s message for a failed write');
  assert.ok(readme.includes(`and exits with **${fixture.exitStatus.writeFailure}**`));
});
