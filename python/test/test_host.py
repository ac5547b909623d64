"""A host's tests, as a user of the installed package writes them: the program that
binary_path() gives, started with subprocess.run, against outcome().

POST_STEP_FIXTURE_TEST_RUNNER (a JSON list) runs the program through an emulator or Wine instead,
for a wheel installed for another platform; POST_STEP_FIXTURE_TEST_WINDOWS=1 says the program is
a Windows one, which takes the seam file's path as a Windows path.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import post_step_fixture
from post_step_fixture import (BINARY_VARIABLE, MODE_VARIABLE, SEAM_OUT_VARIABLE, Outcome,
                               PostStepFixtureError, binary_path, outcome)

PACKAGE = pathlib.Path(post_step_fixture.__file__).parent
RUNNER = json.loads(os.environ.get("POST_STEP_FIXTURE_TEST_RUNNER") or "[]")
WINDOWS = os.environ.get("POST_STEP_FIXTURE_TEST_WINDOWS") == "1"
# The rest of this environment, without the program's own variables, for the runner's sake.
BASE = {name: value for name, value in os.environ.items()
        if name not in (MODE_VARIABLE, SEAM_OUT_VARIABLE, BINARY_VARIABLE)}
only_posix_bytes = pytest.mark.skipif(WINDOWS, reason="Wine converts the environment's bytes to UTF-16 itself")


def run(settings, stdin=b"payload\n"):
    return subprocess.run([*RUNNER, binary_path()], input=stdin, capture_output=True,
                          env={**BASE, **settings}, timeout=120)


def seam_setting(path):
    return "Z:" + str(path).replace("/", "\\") if WINDOWS else str(path)


@pytest.mark.parametrize("mode", [
    None, "custom", "sentinel", "empty", "fail",
    "Custom", " custom", "custom ", "", "x", "modé \u2014 ünïcode",
    pytest.param(b"\xff", marks=only_posix_bytes, id="invalid-utf8"),
    pytest.param("\udcff", marks=only_posix_bytes, id="surrogate-escape"),
    pytest.param(b"caf\xc3\xa9", marks=only_posix_bytes, id="utf8-bytes"),
])
def test_every_mode_writes_its_bytes_and_status(mode):
    done = run({} if mode is None else {MODE_VARIABLE: mode})
    assert Outcome(done.stdout, done.stderr, done.returncode) == outcome(mode)


def test_the_known_outcomes_are_the_programs_texts():
    assert outcome() == (b"Plugin synced \xe2\x80\x94 run /reload-plugins\n", b"", 0)
    assert outcome("sentinel") == (b"!!update-message!!\n", b"", 0)
    assert outcome("fail") == (b"", b"post-update fixture: simulated plugin-sync failure\n", 3)
    assert outcome("") == (b"", b"post-update fixture: unknown POST_FIXTURE_MODE=\n", 2)
    assert outcome(b"\xff") == outcome(None)


@pytest.mark.parametrize("stdin, record", [
    (b"  hello\r\n", b"hello"),
    (b"\n", b""),
    (b"", b""),
    (b"a\r\nb\r\n", b"a\r\nb"),
    ("\u00a0word\u3000".encode(), b"word"),
    ("\ufeff hello\n".encode(), "\ufeff hello".encode()),
    (b"\xff\xfe not text", b""),
])
@pytest.mark.parametrize("mode", ["sentinel", "fail", "unknown"])
def test_the_seam_record_holds_the_input_trimmed(tmp_path, stdin, record, mode):
    seam = tmp_path / "seam.txt"
    seam.write_bytes(b"an older and longer record")
    done = run({MODE_VARIABLE: mode, SEAM_OUT_VARIABLE: seam_setting(seam)}, stdin)
    assert seam.read_bytes() == record
    assert Outcome(done.stdout, done.stderr, done.returncode) == outcome(mode)


def test_no_seam_variable_writes_no_file(tmp_path):
    done = subprocess.run([*RUNNER, binary_path()], input=b"payload", capture_output=True,
                          env={**BASE, MODE_VARIABLE: "empty"}, cwd=tmp_path, timeout=120)
    assert (done.returncode, list(tmp_path.iterdir())) == (0, [])


def test_the_override_names_the_program(monkeypatch, tmp_path):
    packaged = binary_path()
    monkeypatch.setenv(BINARY_VARIABLE, "")
    assert binary_path() == packaged  # empty counts as not set
    monkeypatch.chdir(packaged.parent)
    monkeypatch.setenv(BINARY_VARIABLE, packaged.name)  # relative to the current folder
    assert binary_path() == packaged
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv(BINARY_VARIABLE, "no-such-program")
    with pytest.raises(PostStepFixtureError) as error:
        binary_path()
    assert str(error.value) == (f"post_step_fixture: {BINARY_VARIABLE}=no-such-program names no file "
                                f"(looked for {tmp_path / 'no-such-program'}).")
    not_executable = tmp_path / "not-executable"
    not_executable.write_bytes(packaged.read_bytes())
    not_executable.chmod(0o644)
    monkeypatch.setenv(BINARY_VARIABLE, not_executable.name)
    with pytest.raises(PostStepFixtureError) as error:
        binary_path()
    assert str(error.value) == (f"post_step_fixture: {BINARY_VARIABLE}=not-executable names a file that is not "
                                f"executable ({not_executable}).")


def test_the_program_is_the_installed_packages_own_with_its_run_bit():
    program = binary_path()
    assert program.is_absolute()
    assert program.parent == PACKAGE / "bin"
    assert os.access(program, os.X_OK)


def test_an_installation_without_its_program_says_what_is_missing_and_what_to_do(tmp_path):
    shutil.copytree(PACKAGE, tmp_path / PACKAGE.name, ignore=shutil.ignore_patterns("bin", "__pycache__"))
    done = subprocess.run([sys.executable, "-c", "import post_step_fixture; post_step_fixture.binary_path()"],
                          capture_output=True, text=True, env={**BASE, "PYTHONPATH": str(tmp_path)}, cwd=tmp_path)
    looked_for = tmp_path / PACKAGE.name / "bin" / ("post_step_fixture.exe" if sys.platform == "win32" else "post_step_fixture")
    assert done.returncode == 1
    assert done.stderr.endswith(
        f"PostStepFixtureError: post_step_fixture: this installation has no program (looked for {looked_for}).\n"
        "Reinstall it: pip install --force-reinstall post_step_fixture (the wheel for this platform, or where\n"
        "there is none the sources, built with CMake and a C++20 compiler),\n"
        f"or build the program yourself and set {BINARY_VARIABLE} to its path.\n"), done.stderr


@pytest.mark.skipif(sys.platform == "win32", reason="a Windows environment takes any UTF-16, lone surrogates too")
def test_a_mode_subprocess_cannot_pass_raises_in_outcome_too():
    with pytest.raises(UnicodeEncodeError):
        run({MODE_VARIABLE: "\ud800"})
    with pytest.raises(UnicodeEncodeError):
        outcome("\ud800")
