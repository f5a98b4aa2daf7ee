#!/bin/sh
# Makes the release's source tarball, hextext-<version>.tar.gz, from the commit HEAD: what every
# other artefact is built from, and what a distribution's packager starts from. Every entry is
# stamped with the commit's time and owned by root with modes 644 and 755 (git archive), and gzip leaves out the name and
# time, so the same commit gives the same bytes. The tree in it builds and tests offline.
# Usage: packaging/tarball.sh VERSION PACKAGE_DIR
set -eu
version=$1 packages=$2
root=$(cd "$(dirname "$0")/.." && pwd -P)
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" != "$root" ]; then
  echo "packaging/tarball.sh: the source tarball is made from a git clone's commit" >&2
  exit 1
fi
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "packaging/tarball.sh: warning: the tarball holds HEAD, not the changes not yet committed" >&2
fi
mkdir -p "$packages"
git -C "$root" -c tar.umask=022 archive --format=tar --prefix="hextext-$version/" HEAD | gzip -9n >"$packages/hextext-$version.tar.gz.part"
mv "$packages/hextext-$version.tar.gz.part" "$packages/hextext-$version.tar.gz"
