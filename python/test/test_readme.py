"""The README's "From Python" section: its install line, and its pytest example run as it is,
with this environment's installed package."""
import pathlib
import re
import subprocess
import sys

README = (pathlib.Path(__file__).parents[2] / "README.md").read_text(encoding="utf-8")
SECTION = README[README.index("\n## From Python\n"):]
SECTION = SECTION[:SECTION.find("\n## ", 1) % (len(SECTION) + 1)]  # to the next section, or the end


def test_the_install_line_names_the_package():
    assert "\npip install post_step_fixture\n" in SECTION


def test_the_example_passes(tmp_path):
    example = re.search(r"```python\n(.*?)```", SECTION, re.S)[1]
    (tmp_path / "test_readme_example.py").write_text(example, encoding="utf-8")
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_readme_example.py"],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r"\b[1-9][0-9]* passed\b", done.stdout), done.stdout
