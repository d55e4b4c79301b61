#!/usr/bin/env bash
# Builds the suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-sanitize (or $KWX_BUILD_DIR) and runs it under CTest, with the
# driver's own leak suppressed (tests/lsan.supp). Extra arguments go to ctest,
# e.g. `-R Database`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build-sanitize}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWX_SANITIZE=ON -DKWX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest -j"$(nproc)" --output-on-failure "$@"
