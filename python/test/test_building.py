"""wheels.py from made-up release archives: which wheel each program fills, and why one it
refuses is left out (another machine, a dynamically linked Linux program, a macOS program for
a newer system than the tag, another version), with --require-all failing on what is missing."""
import json
import pathlib
import struct
import subprocess
import sys
import tarfile
import zipfile

from build_script import wheels

WHEELS_PY = pathlib.Path(__file__).parents[1] / "wheels.py"
VERSION = wheels.project_version()
WHEEL_COUNT = len(wheels.wheel_table())


def elf(machine, bits=64, big_endian=False, interpreter=False):
    """An ELF header and one program header: PT_INTERP (a dynamic program) or PT_LOAD."""
    order = ">" if big_endian else "<"
    ident = b"\x7fELF" + bytes([2 if bits == 64 else 1, 2 if big_endian else 1, 1]) + bytes(9)
    kind = 3 if interpreter else 1
    if bits == 64:
        header = ident + struct.pack(f"{order}HHIQQQIHHHHHH", 2, machine, 1, 0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
        return header + struct.pack(f"{order}II", kind, 0) + bytes(48)
    header = ident + struct.pack(f"{order}HHIIIIIHHHHHH", 2, machine, 1, 0, 52, 0, 0, 52, 32, 1, 0, 0, 0)
    return header + struct.pack(f"{order}I", kind) + bytes(28)


def macho(cpu, minimum):
    """A Mach-O header with one LC_BUILD_VERSION command (platform macOS, minos MINIMUM)."""
    command = struct.pack("<IIIIII", 0x32, 24, 1, (minimum[0] << 16) | (minimum[1] << 8), 0, 0)
    return struct.pack("<IIIIIIII", 0xFEEDFACF, cpu, 0, 2, 1, len(command), 0, 0) + command


def pe(machine):
    data = bytearray(256)
    data[:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x80)
    data[0x80:0x86] = b"PE\0\0" + struct.pack("<H", machine)
    return bytes(data)


def archive(folder, system, program, version=VERSION):
    name = f"post_step_fixture-{version}-{system}"
    top = folder / "unpacked" / name / "bin"
    top.mkdir(parents=True)
    windows = system.startswith("windows")
    (top / ("post_step_fixture.exe" if windows else "post_step_fixture")).write_bytes(program)
    if windows:
        with zipfile.ZipFile(folder / f"{name}.zip", "w") as out:
            for file in top.iterdir():
                out.write(file, f"{name}/bin/{file.name}")
    else:
        with tarfile.open(folder / f"{name}.tar.gz", "w:gz") as out:
            out.add(top.parent, name)


def build(tmp_path, archives, *flags):
    folder = tmp_path / "archives"
    folder.mkdir()
    for system, program, *version in archives:
        archive(folder, system, program, *version)
    done = subprocess.run([sys.executable, WHEELS_PY, "--archives", folder, "--out", tmp_path / "out", *flags],
                          capture_output=True, text=True)
    record = json.loads((tmp_path / "out" / "wheels.json").read_text()) if (tmp_path / "out" / "wheels.json").exists() else None
    return done, record


def skipped(record, tag):
    return next(item["reason"] for item in record["skipped"] if item["tag"].startswith(tag))


def test_each_fitting_program_fills_its_wheel_and_the_rest_are_left_out_with_the_reason(tmp_path):
    done, record = build(tmp_path, [
        ("linux-x86_64", elf(62)),
        ("linux-i686", elf(3, bits=32)),
        ("linux-s390x", elf(22, big_endian=True)),
        ("linux-aarch64", elf(183, interpreter=True)),
        ("macos-arm64", macho(0x0100000C, (11, 0))),
        ("macos-x86_64", macho(0x01000007, (11, 7))),
        ("windows-x86_64", pe(0x8664)),
        ("windows-x86", pe(0xAA64)),
        ("windows-arm64", pe(0xAA64), "0.0.1"),
    ])
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(item["tag"].split(".")[0] for item in record["wheels"]) == [
        "macosx_11_0_arm64", "manylinux_2_17_s390x", "manylinux_2_5_i686", "manylinux_2_5_x86_64", "win_amd64"]
    assert all(item["archive"].startswith(f"post_step_fixture-{VERSION}-") for item in record["wheels"])
    assert "is dynamically linked: the manylinux_2_17_aarch64" in skipped(record, "manylinux_2_17_aarch64")
    assert "is built for macOS 11.7, newer than the macosx_11_0_x86_64 wheel's macOS 11.0" in skipped(record, "macosx_11_0_x86_64")
    assert "is a program for pe-arm64, not pe-i386" in skipped(record, "win32")
    assert skipped(record, "win_arm64") == f"archive post_step_fixture-0.0.1-windows-arm64.zip is version 0.0.1, not {VERSION}"
    for item in record["skipped"]:
        assert f"SKIPPED: the {item['tag']} wheel: " in done.stdout


def test_require_all_fails_naming_the_wheels_not_built(tmp_path):
    done, record = build(tmp_path, [("linux-x86_64", elf(62)), ("windows-x86_64", pe(0x8664))], "--require-all")
    assert done.returncode == 1
    assert done.stderr.startswith(f"FAILED: --require-all, and {len(record['skipped'])} of the {WHEEL_COUNT} wheels were not built: ")
    assert "win32" in done.stderr.split(": ", 1)[1] and "win_amd64" not in done.stderr
