#!/usr/bin/env bash
# Configures and builds into ./build (or $KWX_BUILD_DIR): everything, or the
# targets given as arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"$(nproc)" --target "$@"
else
  cmake --build "$build" -j"$(nproc)"
fi
