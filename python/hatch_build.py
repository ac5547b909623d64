"""Puts the program into the wheel, as post_step_fixture/bin/<program>, and tags the wheel for
the platform it runs on.

python/wheels.py names a program a lane installed (or a release archive held) and its platform
tag, in POST_STEP_FIXTURE_WHEEL_PROGRAM and POST_STEP_FIXTURE_WHEEL_TAG. Without them, as when pip
builds the wheel from the sdist on a platform that has no wheel, the program is built here from
the sources with CMake, for this platform.
"""
from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sysconfig
import tempfile
from typing import Any

from hatchling.builders.hooks.plugin.interface import BuildHookInterface

PROGRAM_VARIABLE = "POST_STEP_FIXTURE_WHEEL_PROGRAM"
TAG_VARIABLE = "POST_STEP_FIXTURE_WHEEL_TAG"


class ProgramHook(BuildHookInterface):
    PLUGIN_NAME = "custom"

    def initialize(self, version: str, build_data: dict[str, Any]) -> None:
        if self.target_name != "wheel":
            return
        program = os.environ.get(PROGRAM_VARIABLE)
        if program:
            tag = os.environ.get(TAG_VARIABLE)
            if not tag:
                raise RuntimeError(f"{PROGRAM_VARIABLE} is set, {TAG_VARIABLE} (the wheel's platform tag) is not")
        else:
            program = str(self._build_program())
            tag = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        build_data["pure_python"] = False
        build_data["tag"] = f"py3-none-{tag}"
        # hatchling keeps the run bit of what it packs (its modes are 644 or 755).
        build_data["force_include"][program] = f"post_step_fixture/bin/{os.path.basename(program)}"

    def finalize(self, version: str, build_data: dict[str, Any], artifact_path: str) -> None:
        scratch = getattr(self, "_scratch", None)
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)

    def _build_program(self) -> pathlib.Path:
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("post_step_fixture has no wheel for this platform, and building its program from the "
                               "sources needs CMake 3.25 or newer and a C++20 compiler: there is no cmake on PATH")
        self._scratch = tempfile.mkdtemp(prefix="post_step_fixture-")
        build = pathlib.Path(self._scratch)
        subprocess.run([cmake, "-S", self.root, "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DPOST_STEP_FIXTURE_TESTS=OFF", "-DPOST_STEP_FIXTURE_INSTALL=OFF"], check=True)
        subprocess.run([cmake, "--build", str(build), "--config", "Release"], check=True)
        # Single-configuration generators put it in the build folder, Visual Studio's in Release.
        for folder in (build, build / "Release"):
            for name in ("post_step_fixture", "post_step_fixture.exe"):
                if (folder / name).is_file():
                    return folder / name
        raise RuntimeError(f"the CMake build in {build} made no post_step_fixture program")
