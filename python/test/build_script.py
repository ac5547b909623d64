"""python/wheels.py, the script that builds the wheels, as a module for the tests: it sits beside
the package, not on sys.path, which must find the installed package only."""
import pathlib
import runpy
import types

wheels = types.SimpleNamespace(**runpy.run_path(str(pathlib.Path(__file__).parents[1] / "wheels.py")))
