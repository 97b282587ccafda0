"""Runs every bench/bench_*.py and prints its figures."""
import runpy
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))

for path in sorted(HERE.glob("bench_*.py")):
    print(f"\n--- {path.stem} ---")
    runpy.run_path(str(path), run_name="__main__")
