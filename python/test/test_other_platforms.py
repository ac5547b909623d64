"""Wheels for other platforms, installed as a host does for a program it runs through an
emulator or Wine (pip install --platform ... --only-binary=:all: --target), then the host test
and the black-box suite against the program binary_path() gives there.

POST_STEP_FIXTURE_WHEELS: the folder wheels.py built into (its dist/ and wheels.json);
POST_STEP_FIXTURE_LANES: the lanes' builds, whose black-box suites (native-suite/) run here too.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from build_script import wheels

HERE = pathlib.Path(__file__).parent
WHEELS = pathlib.Path(os.environ["POST_STEP_FIXTURE_WHEELS"])
LANES = pathlib.Path(os.environ["POST_STEP_FIXTURE_LANES"])
WINE_RUN = HERE.parents[1] / "tests" / "wine-run.sh"
BUILT = json.loads((WHEELS / "wheels.json").read_text(encoding="utf-8"))

TABLE = wheels.wheel_table()
WINE = ["sh", str(WINE_RUN)]  # and the prefix
# machine of the wheel's program: --platform, its first bytes, the lane whose black-box suite
# runs it, what runs it (nothing: it runs as it is), the commands that needs (command=Debian
# package), whether it is a Windows program.
PLATFORMS = {
    "elf-aarch64": ("manylinux2014_aarch64", b"\x7fELF", "linux-aarch64", ["qemu-aarch64-static"],
                    ["qemu-aarch64-static=qemu-user-static"], False),
    "elf-s390x": ("manylinux2014_s390x", b"\x7fELF", "linux-s390x", ["qemu-s390x-static"],
                  ["qemu-s390x-static=qemu-user-static"], False),
    "elf-i386": ("manylinux2014_i686", b"\x7fELF", "linux-i686", [], [], False),
    "pe-x86-64": ("win_amd64", b"MZ", "wine", WINE, ["wine=wine", "wineserver=wine", "flock=util-linux"], True),
}


def wheel_or_skip(tag):
    for wheel in BUILT["wheels"]:
        if wheel["tag"] == tag:
            return WHEELS / "dist" / wheel["file"]
    reason = next((item["reason"] for item in BUILT["skipped"] if item["tag"] in (tag, "*")), "not built")
    pytest.skip(f"no {tag} wheel: {reason}")


@pytest.fixture(scope="module")
def wine_prefix(tmp_path_factory):
    prefix = pathlib.Path(os.environ.get("POST_STEP_FIXTURE_PYTHON_BUILD", tmp_path_factory.mktemp("wine"))) / "wine-prefix"
    yield prefix
    if shutil.which("wineserver"):
        subprocess.run(["sh", WINE_RUN, prefix, "stop"], capture_output=True)


@pytest.fixture(params=sorted(PLATFORMS))
def installed(request, tmp_path, wine_prefix):
    platform, magic, lane, runner, needs, windows = PLATFORMS[request.param]
    tag = next(row["tag"] for row in TABLE if row["machine"] == request.param)
    missing = [need.replace("=", " (") + ")" for need in needs if shutil.which(need.split("=")[0]) is None]
    if missing:
        pytest.skip(f"the {request.param} program cannot run here: no {', '.join(missing)}")
    wheel = wheel_or_skip(tag)
    target = tmp_path / "target"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--find-links", wheel.parent, "--platform",
                    platform, "--only-binary=:all:", "--target", target, "post_step_fixture"], check=True,
                   capture_output=True)
    where = subprocess.run([sys.executable, "-c", "import post_step_fixture; print(post_step_fixture.binary_path())"],
                           capture_output=True, text=True, check=True, env={**os.environ, "PYTHONPATH": str(target)})
    program = pathlib.Path(where.stdout.strip())
    assert program.parent == target / "post_step_fixture" / "bin"
    assert program.read_bytes()[:len(magic)] == magic
    runner = [*runner, str(wine_prefix)] if windows else runner
    if windows:
        assert subprocess.run([*runner, "start"], capture_output=True, timeout=240).returncode == 0
    return {"target": target, "program": program, "runner": runner, "lane": lane, "windows": windows}


def test_the_host_test_passes_against_the_installed_program(installed, tmp_path):
    runner = installed["runner"] + (["run"] if installed["windows"] else [])
    environment = {**os.environ, "PYTHONPATH": str(installed["target"]),
                   "POST_STEP_FIXTURE_TEST_RUNNER": json.dumps(runner),
                   "POST_STEP_FIXTURE_TEST_WINDOWS": "1" if installed["windows"] else "",
                   # What the Wine wrapper says of its own runs stays out of the streams compared.
                   "WINE_RUN_NOTICES": str(tmp_path / "wine-run-notices.txt")}
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", HERE / "test_host.py"],
                          capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    print(done.stdout)


def test_the_black_box_suite_passes_against_the_installed_program(installed):
    # The suite built for this machine where the program is emulated, else the lane's own.
    lane = LANES / installed["lane"]
    suite = next((suite for suite in (lane / "native-suite" / "post_step_fixture_blackbox_tests",
                                      lane / "post_step_fixture_blackbox_tests") if suite.is_file()), None)
    if suite is None:
        pytest.skip(f"no black-box suite in {lane}: the {installed['lane']} lane was not built")
    runner = installed["runner"] + (["exec"] if installed["windows"] else [])
    command = [suite, f"--executable={installed['program']}", *(f"--runner={word}" for word in runner),
               *(["--windows"] if installed["windows"] else []), "--gtest_brief=1"]
    # The lane's own suite runs the load cases against the same program: hundreds of runs at
    # once under qemu-user take minutes, and an unprivileged user cannot reach a program in
    # pytest's private folder.
    emulated = any("qemu" in word for word in runner)
    command.append("--gtest_filter=-Load.*" if emulated else "--gtest_filter=-Load.ManyRunsOfAnUnprivilegedUser*")
    # The whole suite, in shards side by side: one after another, an emulated program's cases
    # take minutes.
    shards = max(2, min(8, os.cpu_count() or 2))
    running = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env={**os.environ, "GTEST_TOTAL_SHARDS": str(shards), "GTEST_SHARD_INDEX": str(index)})
               for index in range(shards)]
    for index, shard in enumerate(running):
        output, _ = shard.communicate(timeout=600)
        assert shard.returncode == 0, f"shard {index} of {shards}:\n{output}"
        print(output.splitlines()[-3:])
