"""The installed package is typed (py.typed): mypy --strict takes a host's use of it as it is,
and finds a use that mistakes a type."""
import subprocess
import sys

import pytest
from build_script import wheels

GOOD = '''
import pathlib
from typing import Mapping
from post_step_fixture import (BINARY_VARIABLE, DEFAULT_MODE, EXIT_STATUS, MESSAGES, MODES, Outcome,
                               PostStepFixtureError, binary_path, outcome)

program: pathlib.Path = binary_path()
result: Outcome = outcome(MODES["fail"])
stderr: bytes = result.stderr
status: int = result.status
unset: Outcome = outcome(None)
raw: Outcome = outcome(b"\\xff")
statuses: Mapping[str, int] = EXIT_STATUS
texts: Mapping[str, str] = MESSAGES
names: str = BINARY_VARIABLE + DEFAULT_MODE
error: type[Exception] = PostStepFixtureError
'''
BAD = '''
from post_step_fixture import binary_path, outcome
program: str = binary_path()
status: str = outcome("fail").status
'''


def mypy(tmp_path, text):
    if not wheels.importable("mypy"):
        pytest.skip("no mypy (python3-mypy)")
    (tmp_path / "host.py").write_text(text, encoding="utf-8")
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "host.py"],
                          capture_output=True, text=True, cwd=tmp_path)


def test_mypy_strict_takes_a_hosts_use_of_the_package(tmp_path):
    done = mypy(tmp_path, GOOD)
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_strict_finds_a_mistaken_type(tmp_path):
    done = mypy(tmp_path, BAD)
    assert done.returncode == 1, done.stdout
    assert 'host.py:3: error: Incompatible types in assignment (expression has type "Path", variable has type "str")' in done.stdout
    assert 'host.py:4: error: Incompatible types in assignment (expression has type "int", variable has type "str")' in done.stdout
