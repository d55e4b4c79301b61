#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests start their
# own PostgreSQL cluster, SMTP server and simulated dongles on free ports.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KWX_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
KWX_BUILD_DIR="$build" bash "$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
