#!/usr/bin/env bash
# Runs COMMAND as root in a throwaway copy of the chroot TARBALL (packaging/chroot.sh), with this
# source tree at the same path inside as outside, so that build directories, presets and
# compile_commands.json mean the same in both. For builds and tests that need another Debian
# release's compilers or qemu-user (Debian 13's loong64 cross compiler, forky's GCC 16).
#
# Nothing outlives the command: the mounts live in a mount namespace of their own and vanish with
# it, and the copy is removed when the command ends, however it ends. Needs root (CI runs as root).
#
# Usage: tools/in-chroot.sh TARBALL COMMAND [ARG...]
# HEXTEXT_CHROOT_WORK names where the copy goes (default: build/ of this tree).
set -euo pipefail
if (($# < 2)); then
  echo "usage: tools/in-chroot.sh TARBALL COMMAND [ARG...]" >&2
  exit 2
fi
tarball=$(realpath "$1")
shift
root=$(cd "$(dirname "$0")/.." && pwd -P)
work=${HEXTEXT_CHROOT_WORK:-$root/build}
mkdir -p "$work"
dir=$(mktemp -d "$work/chroot-XXXXXX")
trap 'rm -rf --one-file-system "$dir"' EXIT
tar --extract --file "$tarball" --directory "$dir" --same-owner --numeric-owner
cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$dir$root"

# In the new namespaces: the tree, /dev, /proc and a fresh /dev/shm, then the command. --kill-child
# ends everything the command started when unshare itself is ended.
unshare --mount --pid --fork --kill-child --propagation private -- /bin/sh -c '
  set -e
  dir=$1 root=$2
  shift 2
  mount --rbind "$root" "$dir$root"
  mount --rbind /dev "$dir/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"
  mount -t proc proc "$dir/proc"
  mount -t sysfs sysfs "$dir/sys" 2>/dev/null || true
  exec chroot "$dir" /usr/bin/env -C "$root" HOME=/root "$@"
' in-chroot "$dir" "$root" "$@"
