"""Small timing helper shared by the Python benchmarks."""
import time


def per_call_us(fn, min_seconds=0.5, repeats=5):
    """Best of `repeats` runs of the mean microseconds per call."""
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds / repeats:
            break
        calls *= 2
    best = elapsed
    for _ in range(repeats - 1):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, time.perf_counter() - start)
    return best / calls * 1e6


def report(name, us, baseline_us=None):
    line = f"{name:<60} {us:9.2f} us/call"
    if baseline_us is not None:
        line += f"   baseline {baseline_us:9.2f} us/call   ratio {us / baseline_us:.2f}"
    print(line)
