#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests start their
# own PostgreSQL cluster, SMTP server and simulated dongles on free ports.
# KWX_BUILD_JOBS sets how many compilers, and then how many tests, run at
# once (default: one per core). Extra arguments go to ctest, e.g. `-R Setup`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
# build.sh refuses a KWX_BUILD_JOBS that is no number of jobs.
KWX_BUILD_DIR="$build" bash "$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"${KWX_BUILD_JOBS:-$(nproc)}" "$@"
