#!/usr/bin/env bash
# Configures and builds into ./build (or $KWX_BUILD_DIR): everything, or the
# targets given as arguments. KWX_BUILD_JOBS sets how many compilers run at
# once (default: one per core; each may take 1 GB of memory or more).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
jobs="${KWX_BUILD_JOBS:-$(nproc)}"
if ! [[ $jobs =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
  echo "build.sh: KWX_BUILD_JOBS=$jobs is not a number of jobs; give a whole number from 1 up" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"$jobs" --target "$@"
else
  cmake --build "$build" -j"$jobs"
fi
