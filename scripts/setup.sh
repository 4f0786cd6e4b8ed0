#!/usr/bin/env bash
# Installs what the build and the tests need and is not on this machine yet:
# Debian packages through apt-get (as root, or through sudo), then the
# emulator's npm packages from the lockfile. Safe to run again: it installs
# nothing that is already there, and after the first run it works offline.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  nodejs npm
  chromium gdb-multiarch
)
# Only for regenerating the font tables (./clock fonts).
font_packages=(libfreetype-dev fonts-dejavu-core fonts-noto-cjk)

if [[ "${1:-}" == "--fonts" ]]; then
  packages+=("${font_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A Node.js from elsewhere (nvm, a vendor package) is fine as well.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    sudo="sudo"
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The emulator harness: npm ci only when the lockfile changed since the last
# install, so later runs need no network.
emu="$here/emu"
if [[ -f "$emu/package-lock.json" ]]; then
  stamp="$emu/node_modules/.installed-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$emu/package-lock.json" "$stamp"; then
    echo "setup: installing the emulator's npm packages"
    (cd "$emu" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$emu/package-lock.json" "$stamp"
  fi
fi
