#!/usr/bin/env bash
# Runs COMMAND in a throwaway copy of a Debian 13 chroot that holds what this machine's release
# lacks for the architectures of HEXTEXT_TRIXIE_TOOLS (packaging/architectures.cmake): loong64's
# cross compiler, a qemu-user that runs Debian's loong64 code (LSX), CMake and Ninja. The chroot
# is HEXTEXT_TRIXIE_TOOLS_CHROOT where that is set (.ci/run makes one per run); else one is made
# in build/ for this command alone (a minute) and removed after it. COMMAND runs as root
# (tools/in-chroot.sh), in the caller's working directory, which must lie in this tree: the
# chroot sees the tree alone.
# Usage: packaging/trixie_tools.sh COMMAND [ARG...]
#        packaging/trixie_tools.sh --make TARBALL   (makes such a chroot)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
# The one Debian 13 chroot of the tools, the same that the builds in tools/chroot-workflow.sh use.
if [ "${1:-}" = --make ]; then
  exec "$root/tools/chroot-workflow.sh" --make trixie "$2"
fi
case $(pwd -P)/ in
  "$root"/*) ;;
  *) echo "packaging/trixie_tools.sh: $(pwd -P) is not in the tree $root" >&2; exit 1 ;;
esac
tarball=${HEXTEXT_TRIXIE_TOOLS_CHROOT:-}
if [ -z "$tarball" ]; then
  mkdir -p "$root/build"
  made=$(mktemp -d "$root/build/trixie-tools-XXXXXX")
  trap 'rm -rf "$made"' EXIT
  tarball=$made/trixie-tools.tar
  "$0" --make "$tarball" >"$made/chroot.log" 2>&1 || { cat "$made/chroot.log"; exit 1; }
fi
# shellcheck disable=SC2016
"$root/tools/in-chroot.sh" "$tarball" sh -c 'cd "$0" && exec "$@"' "$(pwd -P)" "$@"
