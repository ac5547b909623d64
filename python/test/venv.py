"""venv.py make VENV WHEELS | venv.py run VENV ARGUMENT...

make: a fresh virtual environment of this Python (Debian's) in VENV, with the post_step_fixture
wheel for this machine installed from WHEELS/dist alone (pip install --no-index --find-links);
pytest and wheel are this Python's own (--system-site-packages), not the package's. When it
cannot be made, VENV/skipped.txt says why and the tests that need it skip saying so.
run: VENV's Python with the arguments, or that reason.
"""
import json
import pathlib
import shutil
import subprocess
import sys

import build_script


def make(venv: pathlib.Path, wheels: pathlib.Path) -> int:
    shutil.rmtree(venv, ignore_errors=True)
    venv.mkdir(parents=True)
    reason = None
    missing = [f"{module} (python3-{module})" for module in ("venv", "ensurepip", "pytest", "wheel")
               if not build_script.wheels.importable(module)]
    built = json.loads((wheels / "wheels.json").read_text(encoding="utf-8"))
    if missing:
        reason = f"{sys.executable} has no {', '.join(missing)}"
    elif not built["wheels"]:
        reason = "no wheel was built: " + "; ".join(item["reason"] for item in built["skipped"])
    else:
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        install = subprocess.run([venv / "bin" / "python", "-m", "pip", "install", "--no-index", "--find-links",
                                  wheels / "dist", "--only-binary=:all:", "post_step_fixture"],
                                 capture_output=True, text=True)
        print(install.stdout + install.stderr)
        if install.returncode != 0:
            reason = "no wheel for this machine was built: " + "; ".join(
                item["reason"] for item in built["skipped"])
    if reason:
        (venv / "skipped.txt").write_text(reason, encoding="utf-8")
        print(f"SKIPPED: {reason}")
    return 0


def run(venv: pathlib.Path, arguments: list) -> int:
    skipped = venv / "skipped.txt"
    if skipped.is_file():
        print(f"SKIPPED: {skipped.read_text(encoding='utf-8')}")
        return 0
    return subprocess.run([venv / "bin" / "python", *arguments]).returncode


if __name__ == "__main__":
    verb, venv, *rest = sys.argv[1:]
    sys.exit(make(pathlib.Path(venv), pathlib.Path(rest[0])) if verb == "make" else run(pathlib.Path(venv), rest))
