#!/usr/bin/env bash
# Makes a program folder complete for the setup wizard: creates it and gives
# it this tree's installation kit ServerParts/ when it has none or one that
# differs from this tree's. A kit that differs (edited files, files of the
# user's own) is kept: it is moved aside to ServerParts.saved-YYYYMMDD-HHMMSS
# and one line names it. A current kit is left as it is. A folder inside this
# tree's own kit is refused before anything is written.
#
#   bash scripts/program-folder.sh DIR
#
# Runs on one folder at the same time end with one complete kit: the folder
# is locked (flock) while the kit is checked and replaced (a caller that holds
# that lock already sets KWX_FOLDER_LOCKED=1 and passes it as descriptor 9),
# and the new kit is copied under a hidden name of its own
# (.ServerParts.XXXXXX) before it takes its place.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
home="${1:?usage: program-folder.sh DIR}"
kit="$(realpath -e -- "$root/ServerParts")"
target="$(realpath -m -- "$home")"
case "$target/" in
  "$kit"/*)
    echo "program-folder.sh: $home is inside this tree's installation kit $kit; give the program folder another place" >&2
    exit 1
    ;;
esac
mkdir -p -- "$target"
# scripts/run.sh holds the folder's lock already, while it prepares the
# cluster too, and hands it over as descriptor 9.
if [ "${KWX_FOLDER_LOCKED:-}" != 1 ] || ! [ /proc/self/fd/9 -ef "$target" ]; then
  exec 9<"$target"
fi
flock 9
if diff -r -q -- "$kit" "$target/ServerParts" >/dev/null 2>&1; then
  exit 0
fi
fresh="$(mktemp -d "$target/.ServerParts.XXXXXX")"
trap 'rm -rf -- "$fresh"' EXIT
cp -R -- "$kit/." "$fresh/"
chmod -R a+rX "$fresh"
if [ -e "$target/ServerParts" ] || [ -L "$target/ServerParts" ]; then
  stamp="$target/ServerParts.saved-$(date +%Y%m%d-%H%M%S)"
  saved="$stamp"
  n=1
  while [ -e "$saved" ] || [ -L "$saved" ]; do
    saved="$stamp-$n"
    n=$((n + 1))
  done
  mv -T -- "$target/ServerParts" "$saved"
  echo "program-folder.sh: the installation kit differed from this tree's and was moved to $saved"
fi
mv -T -- "$fresh" "$target/ServerParts"
trap - EXIT
