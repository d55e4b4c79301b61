#!/usr/bin/env bash
# Builds the suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-sanitize (or $KWX_BUILD_DIR) and runs it under CTest, with the
# driver's own leak suppressed (tests/lsan.supp). Extra arguments go to ctest,
# e.g. `-R Database`. KWX_BUILD_JOBS sets how many compilers, and then how
# many tests, run at once (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build-sanitize}"
jobs="${KWX_BUILD_JOBS:-$(nproc)}"
if ! [[ $jobs =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
  echo "test-sanitized.sh: KWX_BUILD_JOBS=$jobs is not a number of jobs; give a whole number from 1 up" >&2
  exit 1
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWX_SANITIZE=ON -DKWX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
cd "$build"
ctest -j"$jobs" --output-on-failure "$@"
