#!/usr/bin/env bash
# Makes a program folder complete for the setup wizard: creates it and gives
# it this tree's installation kit ServerParts/, copied when it is missing or
# differs from this tree's (an outdated kit is replaced as a whole).
#
#   bash scripts/program-folder.sh DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home="${1:?usage: program-folder.sh DIR}"
mkdir -p "$home"
if ! diff -r -q "$root/ServerParts" "$home/ServerParts" >/dev/null 2>&1; then
  rm -rf "$home/ServerParts.new"
  cp -R "$root/ServerParts" "$home/ServerParts.new"
  chmod -R a+rX "$home/ServerParts.new"
  rm -rf "$home/ServerParts"
  mv "$home/ServerParts.new" "$home/ServerParts"
fi
