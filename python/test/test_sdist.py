"""A platform without a wheel: pip builds the sdist, whose build compiles the program with CMake
and tags the wheel for this platform; the program in it runs as the README says.

POST_STEP_FIXTURE_WHEELS: the folder wheels.py built into (its dist/ and wheels.json).
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import pytest

WHEELS = pathlib.Path(os.environ["POST_STEP_FIXTURE_WHEELS"])
BUILT = json.loads((WHEELS / "wheels.json").read_text(encoding="utf-8"))


def test_a_wheel_built_from_the_sdist_holds_a_program_built_with_cmake(tmp_path):
    missing = [f"{command} ({package})" for command, package in (("cmake", "cmake"), ("c++", "g++"))
               if shutil.which(command) is None]
    if missing or not BUILT["sdist"]:
        pytest.skip(f"cannot build the sdist here: no {', '.join(missing) or 'sdist was built'}")
    environment = {name: value for name, value in os.environ.items() if not name.startswith("POST_STEP_FIXTURE_WHEEL_")}
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
                    "--wheel-dir", tmp_path, WHEELS / "dist" / BUILT["sdist"]],
                   check=True, capture_output=True, env=environment)
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    wheel = tmp_path / f"post_step_fixture-{BUILT['version']}-py3-none-{platform}.whl"
    with zipfile.ZipFile(wheel) as archive:
        program = archive.extract("post_step_fixture/bin/post_step_fixture", tmp_path)
        constants = json.loads(archive.read("post_step_fixture/constants.json"))
    os.chmod(program, 0o755)
    done = subprocess.run([program], input=b"payload\n", capture_output=True,
                          env={constants["MODE_VARIABLE"]: constants["modes"]["sentinel"]})
    assert (done.stdout, done.stderr, done.returncode) == (constants["messages"]["sentinel"].encode(), b"", 0)
