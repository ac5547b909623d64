"""What each built wheel and the sdist hold, read with the standard tools (python3 -m wheel
unpack, which checks every RECORD hash as it unpacks, and zipfile): the name and tags, RECORD,
the program with its run bit and for its machine, the package, the licence, nothing else.

POST_STEP_FIXTURE_WHEELS: the folder wheels.py built into (its dist/ and wheels.json).
"""
import base64
import csv
import hashlib
import io
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tarfile
import zipfile

import pytest
from build_script import wheels

TREE = pathlib.Path(__file__).parents[2]
WHEELS = pathlib.Path(os.environ["POST_STEP_FIXTURE_WHEELS"])
BUILT = json.loads((WHEELS / "wheels.json").read_text(encoding="utf-8"))
VERSION = BUILT["version"]
LICENCE = (TREE / "LICENSE") if (TREE / "LICENSE").is_file() else TREE / "npm" / "LICENSE"
DIST_INFO = f"post_step_fixture-{VERSION}.dist-info"
# What file(1) says of the program each wheel's machine needs.
MACHINE_WORDS = {"elf-x86-64": ["x86-64", "statically linked"], "elf-i386": ["Intel 80386", "statically linked"],
                 "elf-aarch64": ["ARM aarch64", "statically linked"], "elf-s390x": ["IBM S/390", "statically linked"],
                 "macho-arm64": ["Mach-O 64-bit", "arm64"], "macho-x86-64": ["Mach-O 64-bit", "x86_64"],
                 "pe-x86-64": ["PE32+", "x86-64"], "pe-i386": ["PE32 ", "Intel 80386"], "pe-arm64": ["PE32+", "Aarch64"]}
TABLE = {row["tag"]: row for row in wheels.wheel_table()}
built = pytest.mark.parametrize("wheel", BUILT["wheels"], ids=[item["tag"].split(".")[0] for item in BUILT["wheels"]])


def members(wheel):
    return zipfile.ZipFile(WHEELS / "dist" / wheel["file"])


@built
def test_the_name_and_the_tags_are_the_platforms(wheel):
    tags = wheel["tag"].split(".")
    assert wheel["file"] == f"post_step_fixture-{VERSION}-py3-none-{wheel['tag']}.whl"
    text = members(wheel).read(f"{DIST_INFO}/WHEEL").decode()
    assert sorted(line[5:] for line in text.splitlines() if line.startswith("Tag: ")) == sorted(
        f"py3-none-{tag}" for tag in tags)
    assert "Root-Is-Purelib: false" in text.splitlines()
    if any(tag.startswith("manylinux") for tag in tags):  # a static program: for glibc and musl alike
        architecture = tags[0].split("_", 3)[3]
        assert f"musllinux_1_1_{architecture}" in tags


@built
def test_wheel_unpack_checks_every_hash_and_record_lists_every_file(wheel, tmp_path):
    path = WHEELS / "dist" / wheel["file"]
    subprocess.run([sys.executable, "-m", "wheel", "unpack", "--dest", tmp_path, path], check=True, capture_output=True)
    archive = members(wheel)
    rows = list(csv.reader(io.StringIO(archive.read(f"{DIST_INFO}/RECORD").decode())))
    assert sorted(row[0] for row in rows) == sorted(archive.namelist())
    for name, digest, size in rows:
        if name == f"{DIST_INFO}/RECORD":
            assert (digest, size) == ("", "")
            continue
        data = archive.read(name)
        assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert int(size) == len(data)


@built
def test_the_wheel_holds_the_package_the_program_and_the_licence_and_nothing_else(wheel):
    archive = members(wheel)
    program = "post_step_fixture/bin/" + ("post_step_fixture.exe" if wheel["tag"].startswith("win") else "post_step_fixture")
    assert sorted(archive.namelist()) == sorted([
        "post_step_fixture/__init__.py", "post_step_fixture/constants.json", "post_step_fixture/py.typed", program,
        f"{DIST_INFO}/METADATA", f"{DIST_INFO}/WHEEL", f"{DIST_INFO}/RECORD", f"{DIST_INFO}/licenses/LICENSE"])
    mode = archive.getinfo(program).external_attr >> 16
    assert stat.S_ISREG(mode) and stat.S_IMODE(mode) == 0o755
    assert archive.read("post_step_fixture/constants.json") == (
        TREE / "npm" / "post-step-fixture" / "constants.json").read_bytes()
    assert archive.read(f"{DIST_INFO}/licenses/LICENSE") == LICENCE.read_bytes()
    metadata = archive.read(f"{DIST_INFO}/METADATA").decode().splitlines()
    assert {"Name: post_step_fixture", f"Version: {VERSION}", "License: MIT", "License-File: LICENSE"} <= set(metadata)


@built
def test_the_program_is_for_the_wheels_machine(wheel, tmp_path):
    if shutil.which("file") is None:
        pytest.skip("no file (file): the program's machine cannot be read")
    archive = members(wheel)
    name = next(name for name in archive.namelist() if "/bin/" in name)
    program = tmp_path / "program"
    program.write_bytes(archive.read(name))
    said = subprocess.run(["file", "-b", program], capture_output=True, text=True, check=True).stdout
    for word in MACHINE_WORDS[TABLE[wheel["tag"]]["machine"]]:
        assert word in said, said


def test_the_sdist_holds_the_package_and_the_programs_sources():
    path = WHEELS / "dist" / BUILT["sdist"]
    assert path.name == f"post_step_fixture-{VERSION}.tar.gz"
    with tarfile.open(path) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    assert {"PKG-INFO", "pyproject.toml", "hatch_build.py", "CMakeLists.txt", "LICENSE", "README.md", "docs/behaviour.md",
            "src/CMakeLists.txt", "src/post_step_fixture.cpp", "cmake/warnings.cmake",
            "post_step_fixture/__init__.py", "post_step_fixture/constants.json", "post_step_fixture/py.typed"} <= names
    assert not [name for name in names if "/bin/" in name or name.startswith(("build/", "tests/", "npm/"))]


@built
def test_pip_picks_the_wheel_on_each_system_its_tags_name(wheel, tmp_path):
    # A musl system's pip asks for musllinux tags, an older pip for the legacy manylinux alias;
    # macOS 11 and every later one take the macosx_11_0 wheel.
    platforms = wheel["tag"].split(".") + (["macosx_14_0_" + wheel["tag"].split("_", 3)[3]]
                                           if wheel["tag"].startswith("macosx_11_0_") else [])
    for platform in platforms:
        done = subprocess.run([sys.executable, "-m", "pip", "install", "--dry-run", "--quiet", "--report", "-",
                               "--no-index", "--find-links", WHEELS / "dist", "--only-binary=:all:", "--platform",
                               platform, "--target", tmp_path / "target", "post_step_fixture"],
                              capture_output=True, text=True, check=True)
        chosen = [item["download_info"]["url"].rsplit("/", 1)[1] for item in json.loads(done.stdout)["install"]]
        assert chosen == [wheel["file"]], platform


def test_twine_takes_every_file_for_upload():
    if not wheels.importable("twine"):
        pytest.skip("no twine (twine): the metadata and README cannot be checked as the upload checks them")
    files = [WHEELS / "dist" / BUILT["sdist"], *(WHEELS / "dist" / item["file"] for item in BUILT["wheels"])]
    done = subprocess.run([sys.executable, "-m", "twine", "check", "--strict", *files], capture_output=True, text=True,
                          env={**os.environ, "NO_COLOR": "1"})
    assert done.returncode == 0, done.stdout + done.stderr
