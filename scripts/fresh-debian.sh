#!/usr/bin/env bash
# The README's promise, checked on a machine that has nothing yet: builds a
# pristine Debian 12 root (debootstrap --variant=minbase, plus ca-certificates,
# git and sudo), clones this checkout's commit (HEAD; uncommitted changes are
# not in it) into it as an ordinary user who may use sudo, and runs the
# README's two commands there as written: ./clock run, then ./clock test.
#
#   sudo scripts/fresh-debian.sh [--keep]
#
# Needs root and Debian's mirror (the machine's own apt source); the root
# downloads about 1 GB. Every step's output goes to a log; a failing step ends
# the run with the step's name and the tail of its log. The root is removed
# at the end (--keep leaves it, unmounted, and prints where it is). Nothing is
# cached from one run to the next.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suite=bookworm
user=newcomer

keep=""
case "${1:-}" in
  "") ;;
  --keep) keep=1 ;;
  -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
    exit 0
    ;;
  *)
    echo "fresh-debian: unknown argument '$1' (usage: scripts/fresh-debian.sh [--keep])" >&2
    exit 2
    ;;
esac

if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-debian: needs root (debootstrap, chroot, mounts): sudo $0${keep:+ --keep}" >&2
  exit 2
fi

# The mounts of the root live in a mount namespace of this script's own, so
# that however the script ends (even killed), none of them outlives it on the
# machine: a later rm -rf of the folder can never reach the machine's /dev.
if [[ -z "${FRESH_DEBIAN_NAMESPACE:-}" ]]; then
  FRESH_DEBIAN_NAMESPACE=1 exec unshare --mount --propagation private -- "${BASH_SOURCE[0]}" "$@"
fi

say() { echo "fresh-debian: $*"; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }

work="$(mktemp -d "${TMPDIR:-/var/tmp}/clock-fresh-debian.XXXXXX")"
root="$work/root"
logs="$work/logs"
mkdir -p "$root" "$logs"

mounted=()
step_pid="" # the step running in the background, if any
mount_in_root() { # mount arguments... target (relative to the root)
  local target="$root/${*: -1}"
  mkdir -p "$target"
  mount "${@:1:$#-1}" "$target"
  mounted+=("$target")
}

cleanup() {
  local status=$? p i left
  trap - EXIT INT TERM
  [[ -z "$step_pid" ]] || kill "$step_pid" 2>/dev/null || true
  # What the commands left running inside the root (a browser's helper, a
  # server) would keep it busy.
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$root" ]] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
  done
  left="$(awk -v r="$root/" 'index($5 "/", r) == 1 { print $5 }' /proc/self/mountinfo)"
  if [[ -n "$left" ]]; then
    say "still mounted, so $work stays: $left" >&2
  elif [[ -n "$keep" ]]; then
    say "the root stays in $root (logs in $logs)"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run_step NAME TIMEOUT-SECONDS COMMAND...: the command's output goes to a
# log of its own; a failure ends the run with the log's tail.
step_no=0
step_seconds=""
run_step() {
  local name="$1" limit="$2" log start status=0
  shift 2
  ((++step_no))
  log="$logs/$step_no.log"
  say "[$step_no] $name"
  start="$(now)"
  # In the background, so that a signal to this script is handled at once
  # (bash runs a trap only when the command in the foreground has ended).
  timeout --kill-after=30 "$limit" "$@" >"$log" 2>&1 &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=""
  step_seconds="$(seconds "$start" "$(now)")"
  if ((status != 0)); then
    if ((status == 124 || status == 137)); then
      say "step '$name' did not end within $limit s" >&2
    else
      say "step '$name' failed (exit status $status) after $step_seconds s" >&2
    fi
    say "the last 60 lines of its log ($(wc -l <"$log") lines):" >&2
    tail -n 60 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
  say "[$step_no] $name: $step_seconds s"
}

# The machine's own Debian mirror: the first apt source that carries the
# release itself (deb822 .sources or one-line .list).
apt_source=""
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] || continue
  mirror="$(awk -v s="$suite" '
    BEGIN { RS = ""; FS = "\n" }
    {
      uris = ""; ok = 0; deb = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
        if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris); sub(/[ \t].*/, "", uris) }
        if ($i ~ /^Suites:/ && (" " $i " ") ~ ("[ \t]" s "[ \t]")) ok = 1
      }
      if (deb && ok && uris != "") { print uris; exit }
    }' "$f")"
  if [[ -n "$mirror" ]]; then
    apt_source="$f"
    break
  fi
done
if [[ -z "$mirror" ]]; then
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    mirror="$(awk -v s="$suite" '$1 == "deb" { for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:/ && $(i + 1) == s) { print $i; exit } }' "$f")"
    if [[ -n "$mirror" ]]; then
      apt_source="$f"
      break
    fi
  done
fi
mirror="${mirror:-http://deb.debian.org/debian}"

start_all="$(now)"
say "a pristine Debian 12 root in $root, from $mirror"

if ! command -v debootstrap >/dev/null; then
  run_step "install debootstrap" 600 \
    env DEBIAN_FRONTEND=noninteractive sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap'
fi

run_step "debootstrap --variant=minbase $suite" 1200 \
  debootstrap --variant=minbase --include=ca-certificates,git,sudo "$suite" "$root" "$mirror"

# The root trusts what this machine trusts: a machine that reaches the
# registries through a certificate authority of its own has it here.
extra_ca=""
shopt -s nullglob
local_cas=(/usr/local/share/ca-certificates/*.crt)
shopt -u nullglob
if ((${#local_cas[@]})); then
  cp "${local_cas[@]}" "$root/usr/local/share/ca-certificates/"
  run_step "update-ca-certificates in the root" 120 chroot "$root" update-ca-certificates
  extra_ca=/etc/ssl/certs/ca-certificates.crt
fi

# The same apt sources as this machine (the release, its updates, security).
if [[ -n "$apt_source" && "$apt_source" == *.sources ]]; then
  cp "$apt_source" "$root/etc/apt/sources.list.d/"
  : >"$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
grep -q localhost "$root/etc/hosts" 2>/dev/null || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost\n' >>"$root/etc/hosts"

mount_in_root -t proc proc /proc
mount_in_root -t sysfs sysfs /sys
mount_in_root --bind /dev /dev
mount_in_root --bind /dev/pts /dev/pts
mount_in_root -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm

# The newcomer: an ordinary user who may use sudo (without a password, as
# there is no one to type it).
chroot "$root" useradd --create-home --shell /bin/bash --groups sudo "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"

git -C "$here" bundle create "$root/tmp/clock.bundle" HEAD 2>/dev/null
chmod 0644 "$root/tmp/clock.bundle"

# A command line of the newcomer's, in a login-like environment: as_user
# COMMAND... runs bash -c COMMAND as them, in their home folder.
as_user=(chroot "$root" runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user"
  SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
[[ -z "$extra_ca" ]] || as_user+=(NODE_EXTRA_CA_CERTS="$extra_ca")
as_user+=(bash -c 'cd && eval "$1"' bash)

root_mb() { du -sxm "$root" | cut -f1; }
cache_mb() { du -sm "$root/var/cache/apt/archives" | cut -f1; }

run_step "git clone" 120 "${as_user[@]}" \
  "git -c advice.detachedHead=false clone -q /tmp/clock.bundle clock && git -C clock switch -q -c main"
say "the root: $(root_mb) MB on disk"

summary=()
for command in "./clock run" "./clock test"; do
  disk_before="$(root_mb)"
  cache_before="$(cache_mb)"
  run_step "$command" 3600 "${as_user[@]}" "cd clock && $command"
  summary+=("$command: $step_seconds s, $(($(cache_mb) - cache_before)) MB of packages downloaded, the root grew by $(($(root_mb) - disk_before)) MB")
  say "  ${summary[-1]}"
  sed -n '/^ℹ \(tests\|pass\|fail\) /p; /^--- wrote /p' "$logs/$step_no.log" | sed 's/^/  | /'
done

say "on a pristine Debian 12 root, as written in README.md:"
for line in "${summary[@]}"; do
  say "  $line"
done
say "all in $(seconds "$start_all" "$(now)") s"
