#!/usr/bin/env bash
# Makes TARBALL, a clean chroot of this machine's Debian release for sbuild and autopkgtest:
# mmdebstrap's buildd variant (the essential packages and build-essential), from this machine's
# own apt sources, in unshare mode, which as root needs a subordinate id range for root in
# /etc/subuid and /etc/subgid (.ci/run adds one where it is missing). About a minute.
# Usage: packaging/chroot.sh [--point-release] TARBALL
#   --point-release  nothing from the security archive, in the chroot or in what is installed in
#                    it later: the release as its last point release left it. For architectures
#                    whose security updates have ended while the build machine's go on, so that
#                    their C library and the machine's own can be installed side by side at one
#                    version (packaging/architectures.cmake).
set -euo pipefail
hooks=()
if [ "${1:-}" = --point-release ]; then
  shift
  # Before anything is installed, so that nothing ever comes from there.
  hooks+=(--setup-hook='mkdir -p "$1/etc/apt/preferences.d" &&
    printf "Package: *\nPin: release l=Debian-Security\nPin-Priority: -1\n" \
      >"$1/etc/apt/preferences.d/point-release"')
fi
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ ! -s "$file" ] || sources+=("$file")
done
echo "making a $suite chroot in $1 from ${sources[*]}${hooks:+, without security updates}"
mmdebstrap --quiet --variant=buildd --mode=unshare "${hooks[@]}" "$suite" "$1" "${sources[@]}"
