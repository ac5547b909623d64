"""The post_step_fixture program of this installation, and what it does, as constants.

A host's tests run the program with ``subprocess.run([binary_path()], ...)`` and compare what it
wrote with ``outcome(mode)``, so that they need copy neither the path nor the texts.
"""
from __future__ import annotations

import json
import os
import pathlib
import sys
import types
from typing import Mapping, NamedTuple, Optional, Union

__all__ = [
    "BINARY_VARIABLE", "MODE_VARIABLE", "SEAM_OUT_VARIABLE", "DEFAULT_MODE", "MODES", "MESSAGES",
    "EXIT_STATUS", "Outcome", "outcome", "binary_path", "PostStepFixtureError", "__version__",
]

_here = pathlib.Path(__file__).parent
# The variables, modes, messages and statuses, shared with the npm package: one file for both.
_constants = json.loads((_here / "constants.json").read_text(encoding="utf-8"))

#: Overrides binary_path(): the path of a program the host built itself.
BINARY_VARIABLE: str = _constants["BINARY_VARIABLE"]
#: Picks the outcome.
MODE_VARIABLE: str = _constants["MODE_VARIABLE"]
#: Asks for the seam record: the file to fill with standard input, trimmed.
SEAM_OUT_VARIABLE: str = _constants["SEAM_OUT_VARIABLE"]
#: The mode when POST_FIXTURE_MODE is not set.
DEFAULT_MODE: str = _constants["DEFAULT_MODE"]
#: The modes the program knows, by name; any other value is an unknown mode.
MODES: Mapping[str, str] = types.MappingProxyType(_constants["modes"])
#: The program's texts: custom and sentinel (standard output), fail (standard error),
#: unknownModePrefix (followed by the mode, unchanged, and a line feed) and writeFailurePrefix
#: (followed by ``stdout: `` or ``stderr: `` and the system's description of the failure).
MESSAGES: Mapping[str, str] = types.MappingProxyType(_constants["messages"])
#: The exit statuses: success, unknownMode, fail, writeFailure.
EXIT_STATUS: Mapping[str, int] = types.MappingProxyType(_constants["exitStatus"])

try:
    from importlib.metadata import PackageNotFoundError, version as _version
    __version__: str = _version("post_step_fixture")
except PackageNotFoundError:  # the package's files used without an installation's metadata
    __version__ = "unknown"


class Outcome(NamedTuple):
    """What one run writes to its standard streams, as bytes, and the status it exits with."""

    stdout: bytes
    stderr: bytes
    status: int


def _as_set_by_this_python(mode: Union[str, bytes]) -> Optional[bytes]:
    """The mode's bytes as the program reads them when this Python puts MODE into the child's
    environment; None when the program takes the variable as not set (it is not valid text)."""
    if isinstance(mode, str):
        if sys.platform == "win32":
            # The environment is UTF-16 there; a lone surrogate is not valid text.
            try:
                return mode.encode("utf-8")
            except UnicodeEncodeError:
                return None
        mode = os.fsencode(mode)  # as subprocess does, surrogate escapes back to their bytes
    try:
        mode.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return mode


def outcome(mode: Union[str, bytes, None] = None) -> Outcome:
    """What a run with POST_FIXTURE_MODE set to MODE writes and how it ends; None stands for the
    variable not set. A str is taken as subprocess passes it (one it cannot pass raises
    UnicodeEncodeError, as subprocess does), bytes as the environment's own."""
    value = None if mode is None else _as_set_by_this_python(mode)
    text = DEFAULT_MODE.encode() if value is None else value
    success = EXIT_STATUS["success"]
    if text == MODES["custom"].encode():
        return Outcome(MESSAGES["custom"].encode(), b"", success)
    if text == MODES["sentinel"].encode():
        return Outcome(MESSAGES["sentinel"].encode(), b"", success)
    if text == MODES["empty"].encode():
        return Outcome(b"", b"", success)
    if text == MODES["fail"].encode():
        return Outcome(b"", MESSAGES["fail"].encode(), EXIT_STATUS["fail"])
    return Outcome(b"", MESSAGES["unknownModePrefix"].encode() + text + b"\n", EXIT_STATUS["unknownMode"])


class PostStepFixtureError(Exception):
    """There is no program where binary_path() looked; the message says what to do."""


# The names the program has in a wheel: this system's first, for a wheel installed for another
# (pip install --platform ... --target) whose program runs through an emulator or Wine.
_PROGRAMS = ("post_step_fixture.exe", "post_step_fixture") if sys.platform == "win32" else (
    "post_step_fixture", "post_step_fixture.exe")


def binary_path() -> pathlib.Path:
    """The absolute path of the program: POST_STEP_FIXTURE_BINARY when it is set and not empty (a
    relative path is taken from the current folder), otherwise the one this package was installed
    with. Raises PostStepFixtureError when there is no such file, or the one named cannot be run."""
    override = os.environ.get(BINARY_VARIABLE)
    if override:
        program = pathlib.Path(os.path.abspath(override))
        if not program.is_file():
            raise PostStepFixtureError(
                f"post_step_fixture: {BINARY_VARIABLE}={override} names no file (looked for {program}).")
        # Said here, not as a bare PermissionError when the host starts it.
        if not os.access(program, os.X_OK):
            raise PostStepFixtureError(
                f"post_step_fixture: {BINARY_VARIABLE}={override} names a file that is not executable ({program}).")
        return program
    for name in _PROGRAMS:
        program = _here / "bin" / name
        if program.is_file():
            return program
    raise PostStepFixtureError(
        f"post_step_fixture: this installation has no program (looked for {_here / 'bin' / _PROGRAMS[0]}).\n"
        "Reinstall it: pip install --force-reinstall post_step_fixture (the wheel for this platform, or where\n"
        "there is none the sources, built with CMake and a C++20 compiler),\n"
        f"or build the program yourself and set {BINARY_VARIABLE} to its path.")
