#!/usr/bin/env bash
# Runs the C++ tests, the pytest suite and the demo of the sanitizer build and
# fails on any report. UBSan writes to standard error whatever log_path says, so
# every command's output, its children's included, is kept and read.
# Usage: tests/sanitize.sh <python of the sanitizer venv> <sanitizer build folder>
set -uo pipefail
cd "$(dirname "$0")/.."
python=$1
build=$2
log=$build/sanitize.log
: >"$log"

# The C++ tests run with the leak check: all they allocate is ours.
asan_options=strict_string_checks=1:check_initialization_order=1
export ASAN_OPTIONS=detect_leaks=1:$asan_options
export UBSAN_OPTIONS=print_stacktrace=1
# The interpreter is not built with the sanitizers: their runtimes must be
# loaded before it. Its own allocations are no faults of ours, so its runs have
# no leak check; with the plain allocator, a freed Python object is seen as freed.
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
python_env=(env LD_PRELOAD="$preload" PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:$asan_options)

failed=0
run() {
    echo "== $*" | tee -a "$log"
    "$@" 2>&1 | tee -a "$log"
    local status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ]; then
        echo "== exit status $status: $*" | tee -a "$log"
        failed=1
    fi
}

run ctest --test-dir "$build/cpp" --output-on-failure -j2
# --capture=sys: pytest's default capture of descriptor 2 would swallow a
# report that ends the pytest process.
run "${python_env[@]}" "$python" -m pytest -q --capture=sys
run "${python_env[@]}" "$python" examples/demo.py

reports=$(grep -cE 'runtime error:|==[0-9]+==(ERROR|WARNING)|Sanitizer:DEADLYSIGNAL|SUMMARY: [A-Za-z]*Sanitizer' "$log")
echo "sanitizer reports: $reports (log: $log)"
if [ "$failed" -ne 0 ] || [ "$reports" -ne 0 ]; then
    echo "make sanitize: FAILED"
    exit 1
fi
echo "make sanitize: passed"
