#!/usr/bin/env bash
# Installs what one ./clock command needs and is not on this machine yet:
# Debian packages through apt-get (as root, or through sudo), then the
# emulator's npm packages from the lockfile. Safe to run again: it installs
# nothing that is already there, and after the first run it works offline.
#
#   scripts/setup.sh [COMMAND]    (default: test, which needs everything)
#
# A user who cannot install (not root, and no sudo that works without a
# password prompt nobody can answer) gets the apt-get line to run as root,
# and exit status 2.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command="${1:-test}"

# What each command needs, in groups.
build_packages=(cmake ninja-build g++ gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)
node_packages=(nodejs npm)
host_packages=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev zlib1g-dev)
fuzz_packages=(cmake ninja-build clang libclang-rt-14-dev zlib1g-dev)
browser_packages=(chromium)
bench_packages=(libbenchmark-dev)
debug_packages=(gdb-multiarch)
# Only for regenerating the font tables (./clock fonts).
font_packages=(libfreetype-dev fonts-dejavu-core fonts-noto-cjk)

npm_needed=""
case "$command" in
  build) packages=("${build_packages[@]}") ;;
  run | view | soak)
    packages=("${build_packages[@]}" "${node_packages[@]}")
    npm_needed=1
    ;;
  host) packages=("${host_packages[@]}") ;;
  fuzz) packages=("${fuzz_packages[@]}") ;;
  fonts) packages=("${host_packages[@]}" "${font_packages[@]}") ;;
  bench)
    packages=("${build_packages[@]}" "${node_packages[@]}" "${host_packages[@]}" "${bench_packages[@]}" "${browser_packages[@]}")
    npm_needed=1
    ;;
  test)
    packages=("${build_packages[@]}" "${node_packages[@]}" "${host_packages[@]}" "${fuzz_packages[@]}"
      "${bench_packages[@]}" "${browser_packages[@]}" "${debug_packages[@]}" pkg-config)
    npm_needed=1
    ;;
  *)
    echo "setup: no such command '$command'" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]-} " == *" $p "* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A Node.js from elsewhere (nvm, a vendor package) is fine as well.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  install_line="apt-get install --no-install-recommends ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    # sudo that asks for a password works only where someone can type it.
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [[ -t 0 ]] && sudo -v; }; }; then
      sudo=(sudo)
    else
      {
        echo "setup: ./clock $command needs Debian packages that are not installed, and installing"
        echo "them takes root (this user is not root and cannot use sudo here). As root, run"
        echo "    apt-get update && $install_line"
        echo "then ./clock $command again."
      } >&2
      exit 2
    fi
  fi
  echo "setup: installing for ./clock $command: ${missing[*]}"
  log="$(mktemp "${TMPDIR:-/tmp}/clock-setup-XXXXXX.log")"
  # The full apt and dpkg output goes to the log; the terminal gets the sizes
  # and any warning or error.
  status=0
  {
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  } >"$log" 2>&1 || status=$?
  grep -E '^(Need to get|After this operation|E:|W:)' "$log" | sed 's/^/setup: /' || true
  if ((status != 0)); then
    echo "setup: apt-get failed (exit status $status); the last lines of $log:" >&2
    tail -n 25 "$log" | sed 's/^/  /' >&2
    exit 1
  fi
  rm -f "$log"
fi

# The emulator harness: npm ci only when the lockfile changed since the last
# install, so later runs need no network.
emu="$here/emu"
if [[ -n "$npm_needed" && -f "$emu/package-lock.json" ]]; then
  stamp="$emu/node_modules/.installed-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$emu/package-lock.json" "$stamp"; then
    echo "setup: installing the emulator's npm packages"
    (cd "$emu" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$emu/package-lock.json" "$stamp"
  fi
fi
