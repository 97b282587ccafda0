"""Host-like demo: drives the built modules against simulated devices.

Each file in examples/demos/ is one scene with a `run()`; they run in name order.
"""
import importlib.util
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))  # the simulators live with the tests


def main():
    for path in sorted((HERE / "demos").glob("[0-9]*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        scene = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(scene)
        print(f"\n=== {scene.__doc__.strip().splitlines()[0]} ===")
        scene.run()


if __name__ == "__main__":
    main()
