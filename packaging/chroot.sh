#!/usr/bin/env bash
# Makes TARBALL, a clean chroot of this machine's Debian release for sbuild and autopkgtest:
# mmdebstrap's buildd variant (the essential packages and build-essential), from this machine's
# own apt sources, in unshare mode, which as root needs a subordinate id range for root in
# /etc/subuid and /etc/subgid (.ci/run adds one where it is missing). About a minute.
# Usage: packaging/chroot.sh TARBALL
set -euo pipefail
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ ! -s "$file" ] || sources+=("$file")
done
echo "making a $suite chroot in $1 from ${sources[*]}"
mmdebstrap --quiet --variant=buildd --mode=unshare "$suite" "$1" "${sources[@]}"
