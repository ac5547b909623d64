"""The Python and npm packages take their constants from one file, so that they cannot drift:
each package's values against that file and against each other, and their outcome() alike for
modes both runtimes pass to the program as they are."""
import json
import os
import pathlib
import shutil
import subprocess

import pytest

import post_step_fixture as fixture

TREE = pathlib.Path(os.environ.get("POST_STEP_FIXTURE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
NPM_PACKAGE = TREE / "npm" / "post-step-fixture"
SHARED = json.loads((NPM_PACKAGE / "constants.json").read_text(encoding="utf-8"))
MODES = [None, "custom", "sentinel", "empty", "fail", "Custom", " custom", "", "x", "mod\u00e9 \u2014"]


def python_constants():
    return {"BINARY_VARIABLE": fixture.BINARY_VARIABLE, "MODE_VARIABLE": fixture.MODE_VARIABLE,
            "SEAM_OUT_VARIABLE": fixture.SEAM_OUT_VARIABLE, "DEFAULT_MODE": fixture.DEFAULT_MODE,
            "modes": dict(fixture.MODES), "messages": dict(fixture.MESSAGES), "exitStatus": dict(fixture.EXIT_STATUS)}


@pytest.fixture(scope="module")
def npm():
    node = shutil.which("node")
    if node is None:
        pytest.skip("no node (nodejs): the npm package's side cannot be read")
    script = """
      const fixture = require(process.argv[1]);
      const modes = JSON.parse(process.argv[2]);
      const constants = Object.fromEntries(Object.keys(JSON.parse(process.argv[3])).map((name) => [name, fixture[name]]));
      const outcomes = modes.map((mode) => fixture.outcome(mode === null ? undefined : mode));
      process.stdout.write(JSON.stringify({ constants, outcomes }));
    """
    done = subprocess.run([node, "-e", script, str(NPM_PACKAGE / "index.js"), json.dumps(MODES), json.dumps(SHARED)],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def test_the_python_packages_constants_are_the_shared_files():
    assert python_constants() == SHARED


def test_the_npm_packages_constants_are_the_shared_files(npm):
    assert npm["constants"] == SHARED


@pytest.mark.parametrize("index, mode", list(enumerate(MODES)))
def test_both_packages_predict_the_same_outcome(npm, index, mode):
    predicted = fixture.outcome(mode)
    assert npm["outcomes"][index] == {"stdout": predicted.stdout.decode(), "stderr": predicted.stderr.decode(),
                                      "status": predicted.status}
