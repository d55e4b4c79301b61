#!/usr/bin/env bash
# Installs every Debian package the build, the tests and a local run need.
# As root it runs apt-get, as another user sudo apt-get; a user without sudo
# is told which packages are missing and that root must install them.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6sql6-odbc
  unixodbc unixodbc-dev odbc-postgresql postgresql libpq-dev
  libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-aiosmtpd openssl xvfb x11-utils weston qt6-wayland
  iproute2 strace
  locales
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    printf '%s\n' "install-deps.sh: ${#missing[@]} Debian packages are missing: ${missing[*]}" \
      "Installing them needs root, and sudo is not installed here. As root run" \
      "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" \
      "then run this again." >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "install-deps.sh: installing ${#missing[@]} Debian packages${sudo:+ with sudo} (a minute or two on a fast mirror, longer the first time): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps.sh: installed"
