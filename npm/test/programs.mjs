// What the packing's tests share: made-up programs (the first bytes of an executable for a
// machine, enough for pack.mjs to read which machine it is for), and the check of what it
// skipped.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

// The first bytes of an executable for `machine`.
export function header(machine) {
  const bytes = Buffer.alloc(256);
  const elf = {
    'elf-x86-64': { machine: 62 },
    'elf-aarch64': { machine: 183 },
    'elf-riscv': { machine: 243 },
    'elf-i386': { machine: 3, bits: 32 },
    'elf-s390x': { machine: 22, bigEndian: true },
  }[machine];
  const pe = { 'pe-x86-64': 0x8664, 'pe-arm64': 0xaa64, 'pe-i386': 0x14c }[machine];
  const macho = { 'macho-arm64': 0x0100000c, 'macho-x86-64': 0x01000007 }[machine];
  if (elf) {
    bytes.writeUInt32BE(0x7f454c46, 0);
    bytes[4] = elf.bits === 32 ? 1 : 2;
    bytes[5] = elf.bigEndian ? 2 : 1;
    if (elf.bigEndian) bytes.writeUInt16BE(elf.machine, 18);
    else bytes.writeUInt16LE(elf.machine, 18);
  } else if (pe) {
    bytes.write('MZ', 0, 'latin1');
    bytes.writeUInt32LE(0x80, 0x3c);
    bytes.writeUInt32BE(0x50450000, 0x80);
    bytes.writeUInt16LE(pe, 0x84);
  } else if (macho) {
    bytes.writeUInt32LE(0xfeedfacf, 0);
    bytes.writeUInt32LE(macho, 4);
  } else {
    throw new Error(`no header for ${machine}`);
  }
  return bytes;
}

// That pack.mjs skipped, and said so, each package (`item.skipped`: name → reason) and each
// lane (`item.skippedLanes`: lane → reason) the case expects, as its record and output show.
export function expectSkipped(record, stdout, item) {
  for (const [name, reason] of Object.entries(item.skipped ?? {})) {
    assert.ok(record.skipped.find((entry) => entry.name === name)?.reason.includes(reason),
      `${name} is skipped because ${reason}: ${JSON.stringify(record.skipped)}`);
    assert.ok(stdout.includes(`SKIPPED: ${name}: `), stdout);
  }
  for (const [lane, reason] of Object.entries(item.skippedLanes ?? {})) {
    assert.ok(record.skippedLanes.find((entry) => entry.lane === lane)?.reason.includes(reason),
      `lane ${lane} is skipped because ${reason}: ${JSON.stringify(record.skippedLanes)}`);
    assert.ok(stdout.includes(`SKIPPED: lane ${lane}: `), stdout);
  }
}

// The version the made-up lanes and archives are of.
export const version = '1.2.3';

// A build folder that `cmake --install` installs the program of LANE from, as a lane's does.
export function fakeLane(root, lane, { machine, configured = version }) {
  const folder = path.join(root, lane);
  fs.mkdirSync(folder, { recursive: true });
  const program = path.join(folder, machine.startsWith('pe-') ? 'post_step_fixture.exe' : 'post_step_fixture');
  fs.writeFileSync(program, header(machine), { mode: 0o755 });
  fs.writeFileSync(path.join(folder, 'CMakeCache.txt'),
    `CMAKE_PROJECT_NAME:STATIC=post_step_fixture\nCMAKE_PROJECT_VERSION:STATIC=${configured}\n`);
  fs.writeFileSync(path.join(folder, 'cmake_install.cmake'),
    `file(INSTALL DESTINATION "\${CMAKE_INSTALL_PREFIX}/bin" TYPE PROGRAM FILES "${program}")\n`);
}
