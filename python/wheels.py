#!/usr/bin/env python3
"""wheels.py --out DIR [--lanes DIR] [--archives DIR] [--require-all]

Builds the post_step_fixture sdist and one wheel per platform into OUT/dist (the platforms
are the lanes' rows in CMakePresets.json that name a "wheel" tag, and python/wheels.json's, whose
programs only the hosted workflow builds), with hatchling (python3 -m build --no-isolation, so that nothing is downloaded). The
programs come from
  --lanes DIR     the lanes' builds, DIR/<lane> (`cmake --install` of each), as the npm packages'
  --archives DIR  the release archives cpack makes, post_step_fixture-<version>-<system>.tar.gz|.zip
A wheel takes the first of its lanes whose program is for its machine and of the project's
version, else its archive. Its tag is the table's: for Linux the oldest manylinux tag installers
know for the processor, since the program is static and needs no C library of the system's
(with the legacy alias older pips read), and the musllinux one for the same reason; for macOS
the deployment target the program was built for (its LC_BUILD_VERSION must not ask for more).
--require-all fails unless every wheel was built. OUT/wheels.json says what was built from
where, and for each wheel left out, why.
"""
from __future__ import annotations

import argparse
import importlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path
from typing import Optional

here = Path(__file__).resolve().parent
root = here.parent
PROGRAM = "post_step_fixture"
EXECUTABLES = (PROGRAM, f"{PROGRAM}.exe")
ARCHIVE_NAME = re.compile(rf"^{PROGRAM}-(.+)-([a-z]+-[A-Za-z0-9_]+)\.(tar\.gz|zip)$")
PT_INTERP = 3
LC_VERSION_MIN_MACOSX, LC_BUILD_VERSION = 0x24, 0x32


def wheel_table() -> list:
    """Each wheel's tag, archive, machine and the lanes that may fill it, in the rows' order:
    a row's own lane first, then a lane that fills whichever platform its program is for."""
    presets = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))["configurePresets"]
    rows = [(preset["name"], preset["vendor"]["post-step-fixture"]) for preset in presets
            if "post-step-fixture" in preset.get("vendor", {})]
    any_platform = [name for name, row in rows if row.get("npm-pack") == "any"]
    table = [{"tag": row["platform"]["wheel"], "archive": row["platform"]["archive"],
              "machine": row["platform"]["machine"],
              "lanes": [name] + [other for other in any_platform if other != name]}
             for name, row in rows if "wheel" in row.get("platform", {})]
    return table + json.loads((here / "wheels.json").read_text(encoding="utf-8"))["wheels"]


def project_version() -> str:
    text = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(rf"^project\({PROGRAM} VERSION ([0-9.]+)", text, re.M)
    if match is None:
        sys.exit(f"FAILED: {root / 'CMakeLists.txt'} names no version of {PROGRAM}")
    return match[1]


def machine_of(data: bytes) -> str:
    """The machine an executable is for, from its header, named as npm/pack.mjs names it."""
    if data[:4] == b"\x7fELF" and len(data) >= 20:
        order = ">" if data[5] == 2 else "<"
        machine = struct.unpack_from(f"{order}H", data, 18)[0]
        names = {3: "elf-i386", 62: "elf-x86-64", 183: "elf-aarch64", 22: "elf-s390x" if data[4] == 2 else "elf-s390"}
        return names.get(machine, f"elf-machine-{machine}")
    if data[:2] == b"MZ" and len(data) >= 64:
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] == b"PE\0\0":
            machine = struct.unpack_from("<H", data, pe + 4)[0]
            return {0x8664: "pe-x86-64", 0xAA64: "pe-arm64", 0x14C: "pe-i386"}.get(machine, f"pe-machine-{machine}")
    if data[:4] == b"\xcf\xfa\xed\xfe":
        cpu = struct.unpack_from("<I", data, 4)[0]
        return {0x01000007: "macho-x86-64", 0x0100000C: "macho-arm64"}.get(cpu, f"macho-cpu-{cpu}")
    return "unknown"


def elf_interpreter(data: bytes) -> bool:
    """Whether an ELF executable names a dynamic loader (is not statically linked)."""
    order = ">" if data[5] == 2 else "<"
    if data[4] == 2:
        offset, size, count = struct.unpack_from(f"{order}Q", data, 32)[0], *struct.unpack_from(f"{order}HH", data, 54)
    else:
        offset, size, count = struct.unpack_from(f"{order}I", data, 28)[0], *struct.unpack_from(f"{order}HH", data, 42)
    return any(struct.unpack_from(f"{order}I", data, offset + index * size)[0] == PT_INTERP for index in range(count))


def macos_minimum(data: bytes) -> Optional[tuple[int, int]]:
    """The oldest macOS a Mach-O executable says it runs on, from its load commands."""
    count = struct.unpack_from("<I", data, 16)[0]
    at = 32
    for _ in range(count):
        command, size = struct.unpack_from("<II", data, at)
        if command in (LC_BUILD_VERSION, LC_VERSION_MIN_MACOSX):
            encoded = struct.unpack_from("<I", data, at + (12 if command == LC_BUILD_VERSION else 8))[0]
            return encoded >> 16, (encoded >> 8) & 0xFF
        at += size
    return None


def unfit(wheel: dict, program: Path) -> Optional[str]:
    """Why PROGRAM cannot go into WHEEL's wheel, or None when it fits."""
    data = program.read_bytes()
    machine = machine_of(data)
    if machine != wheel["machine"]:
        return f"{program} is a program for {machine}, not {wheel['machine']}"
    tag = wheel["tag"]
    if "linux" in tag and elf_interpreter(data):
        return f"{program} is dynamically linked: the {tag} wheel needs the static program"
    wanted = re.match(r"macosx_(\d+)_(\d+)_", tag)
    if wanted:
        minimum = macos_minimum(data)
        target = (int(wanted[1]), int(wanted[2]))
        if minimum is None or minimum > target:
            found = "no deployment target" if minimum is None else "macOS %d.%d" % minimum
            return f"{program} is built for {found}, newer than the {tag} wheel's macOS {target[0]}.{target[1]}"
    return None


def program_in(prefix: Path) -> Optional[Path]:
    return next((prefix / "bin" / name for name in EXECUTABLES if (prefix / "bin" / name).is_file()), None)


def run(command: list, **options) -> subprocess.CompletedProcess:
    return subprocess.run([str(word) for word in command], capture_output=True, text=True, **options)


def first_line(result: subprocess.CompletedProcess) -> str:
    return next((line for line in (result.stderr + result.stdout).splitlines() if line.strip()), f"status {result.returncode}")


def install_lane(lanes: Path, lane: str, out: Path, version: str) -> tuple[Optional[Path], str]:
    """LANE's program, installed from its build, or None and why not."""
    build = lanes / lane
    cache = build / "CMakeCache.txt"
    if not cache.is_file():
        return None, f"lane {lane} was not built (no {build})"
    configured = re.search(r"^CMAKE_PROJECT_VERSION:[A-Z]+=(.*)$", cache.read_text(encoding="latin-1"), re.M)
    if not configured or configured[1].strip() != version:
        found = configured[1].strip() if configured else "(none recorded)"
        return None, f"lane {lane} was configured for version {found}, not {version}: configure and build it again"
    prefix = out / "install" / lane
    shutil.rmtree(prefix, ignore_errors=True)
    result = run(["cmake", "--install", build, "--prefix", prefix, "--strip"])
    if result.returncode != 0:
        return None, f"lane {lane} installs no program: {first_line(result)}"
    return program_in(prefix) or None, f"lane {lane} installs no bin/{PROGRAM}"


def unpack_archive(archives: Path, wheel: dict, out: Path, version: str) -> tuple[Optional[Path], str]:
    """The program of WHEEL's release archive in ARCHIVES, or None and why not."""
    for name in sorted(os.listdir(archives)):
        match = ARCHIVE_NAME.match(name)
        if not match or match[2] != wheel["archive"]:
            continue
        if match[1] != version:
            return None, f"archive {name} is version {match[1]}, not {version}"
        unpacked = out / "unpacked" / name[: -len(match[3]) - 1]
        shutil.rmtree(unpacked, ignore_errors=True)
        unpacked.mkdir(parents=True)
        # CMake reads both of cpack's formats on every system.
        result = run(["cmake", "-E", "tar", "xf", archives / name], cwd=unpacked)
        if result.returncode != 0:
            return None, f"archive {name} cannot be unpacked: {first_line(result)}"
        # cpack puts everything in one folder named as the archive is.
        top = list(unpacked.iterdir())
        program = program_in(unpacked) or (program_in(top[0]) if len(top) == 1 else None)
        return program, f"archive {name} holds no bin/{PROGRAM}"
    return None, f"no archive {PROGRAM}-{version}-{wheel['archive']}.* in {archives}"


def lay_out_project(project: Path) -> None:
    """The project the backend builds, and the sdist holds: the package, its build files, the
    program's sources, the README, the behaviour page and the licence."""
    shutil.rmtree(project, ignore_errors=True)
    shutil.copytree(here / PROGRAM, project / PROGRAM, ignore=shutil.ignore_patterns("__pycache__"))
    # The npm package's constants, the one file both packages take them from.
    shutil.copy(root / "npm" / "post-step-fixture" / "constants.json", project / PROGRAM / "constants.json")
    for name in ("pyproject.toml", "hatch_build.py"):
        shutil.copy(here / name, project / name)
    for name in ("src", "cmake"):
        shutil.copytree(root / name, project / name)
    shutil.copy(root / "CMakeLists.txt", project / "CMakeLists.txt")
    shutil.copy(root / "README.md", project / "README.md")
    (project / "docs").mkdir()
    shutil.copy(root / "docs" / "behaviour.md", project / "docs" / "behaviour.md")
    shutil.copy(root / "LICENSE" if (root / "LICENSE").is_file() else root / "npm" / "LICENSE", project / "LICENSE")


def build(project: Path, dist: Path, kind: str, environment: Optional[dict] = None) -> Path:
    before = set(dist.glob("*"))
    result = run([sys.executable, "-m", "build", "--no-isolation", "--skip-dependency-check", f"--{kind}", "--outdir", dist, project],
                 env={**os.environ, **(environment or {})})
    made = sorted(set(dist.glob("*")) - before)
    if result.returncode != 0 or len(made) != 1:
        sys.exit(f"FAILED: python3 -m build --{kind} in {project}:\n{result.stdout}{result.stderr}")
    return made[0]


def main() -> None:
    parser = argparse.ArgumentParser(description="Builds the post_step_fixture sdist and wheels.")
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--lanes", type=Path)
    parser.add_argument("--archives", type=Path)
    parser.add_argument("--require-all", action="store_true")
    options = parser.parse_args()
    if not options.lanes and not options.archives:
        parser.error("nothing to build from: give --lanes or --archives")
    out = options.out.resolve()
    version = project_version()
    missing = [module for module in ("build", "hatchling") if not importable(module)]
    if missing:
        packages = ", ".join(f"python3-{module}" for module in missing)
        print(f"SKIPPED: building the wheels needs {', '.join(missing)} for {sys.executable} ({packages})")
        (out / "dist").mkdir(parents=True, exist_ok=True)
        _write_record(out, version, None, [], [{"tag": "*", "reason": f"no {', '.join(missing)}"}])
        return
    dist = out / "dist"
    shutil.rmtree(dist, ignore_errors=True)
    dist.mkdir(parents=True)
    project = out / "project"
    lay_out_project(project)
    sdist = build(project, dist, "sdist")
    print(f"built {sdist}")

    wheels = wheel_table()
    installs: dict = {}
    built, skipped = [], []
    for wheel in wheels:
        reasons = []
        source: dict = {}
        program: Optional[Path] = None
        for lane in wheel["lanes"] if options.lanes else []:
            if lane not in installs:
                installs[lane] = install_lane(options.lanes.resolve(), lane, out, version)
            candidate, why = installs[lane]
            why = unfit(wheel, candidate) if candidate else why
            if why is None:
                source, program = {"lane": lane}, candidate
                break
            reasons.append(why)
        if program is None and options.archives:
            candidate, why = unpack_archive(options.archives.resolve(), wheel, out, version)
            why = unfit(wheel, candidate) if candidate else why
            if why is None:
                source, program = {"archive": candidate.relative_to(out / "unpacked").parts[0]}, candidate
            else:
                reasons.append(why)
        if program is None:
            skipped.append({"tag": wheel["tag"], "reason": "; ".join(reasons)})
            print(f"SKIPPED: the {wheel['tag']} wheel: {'; '.join(reasons)}")
            continue
        made = build(project, dist, "wheel", {"POST_STEP_FIXTURE_WHEEL_PROGRAM": str(program),
                                              "POST_STEP_FIXTURE_WHEEL_TAG": wheel["tag"]})
        built.append({"tag": wheel["tag"], "file": made.name, **source})
        print(f"built {made} from {'lane ' + source['lane'] if 'lane' in source else 'archive ' + source['archive']}")
    _write_record(out, version, sdist.name, built, skipped)
    if options.require_all and skipped:
        sys.exit(f"FAILED: --require-all, and {len(skipped)} of the {len(wheels)} wheels were not built: "
                 + ", ".join(item["tag"] for item in skipped))


def importable(module: str) -> bool:
    try:
        importlib.import_module(module)
    except ImportError:
        return False
    return True


def _write_record(out: Path, version: str, sdist: Optional[str], built: list, skipped: list) -> None:
    record = {"version": version, "sdist": sdist, "wheels": built, "skipped": skipped}
    (out / "wheels.json").write_text(json.dumps(record, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
