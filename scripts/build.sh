#!/usr/bin/env bash
# Configures and builds into ./build (or $KWX_BUILD_DIR): everything, or the
# targets given as arguments. KWX_BUILD_JOBS sets how many compilers run at
# once (default: one per core; each may take 1 GB of memory or more).
#
# A build folder that CMake made for another place (a checkout that was
# moved or copied with its build/) is refused by CMake ("CMakeCache.txt
# directory ... is different"): its contents are removed and it is made anew,
# with one line that says so. Only the folder and a build.log in it (the
# output of scripts/run.sh's build, being written) stay.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
jobs="${KWX_BUILD_JOBS:-$(nproc)}"
if ! [[ $jobs =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
  echo "build.sh: KWX_BUILD_JOBS=$jobs is not a number of jobs; give a whole number from 1 up" >&2
  exit 1
fi
cache="$build/CMakeCache.txt"
if [ -f "$cache" ]; then
  made_in="$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' -- "$cache")"
  made_for="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' -- "$cache")"
  if [ -n "$made_in" ] && [ -n "$made_for" ] &&
    { [ "$(realpath -m -- "$made_in")" != "$(realpath -m -- "$build")" ] ||
      [ "$(realpath -m -- "$made_for")" != "$(realpath -m -- "$root")" ]; }; then
    echo "build.sh: $build was made as $made_in for the checkout in $made_for; it is made anew for $root (a few minutes)"
    find "$build" -mindepth 1 -maxdepth 1 ! -name build.log -exec rm -rf -- {} +
  fi
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"$jobs" --target "$@"
else
  cmake --build "$build" -j"$jobs"
fi
