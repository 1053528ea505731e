#!/usr/bin/env bash
# Installs the Debian packages the build needs (skipping those already present),
# then configures and builds quinvel with the default preset.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ git pkg-config libsqlite3-dev libcli11-dev libfmt-dev
          libgtest-dev libgmock-dev googletest libbenchmark-dev libsimdjson-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
      echo "error: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; fi
  else SUDO=""; fi
  export DEBIAN_FRONTEND=noninteractive
  if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
    echo "apt-get install failed; refreshing the package lists and trying once more" >&2
    $SUDO apt-get update || true
    if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
      echo "error: could not install the packages: ${missing[*]}" >&2
      exit 1
    fi
  fi
fi

preset="${QUINVEL_PRESET:-default}"
cmake --preset "$preset"
cmake --build --preset "$preset"
