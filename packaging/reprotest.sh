#!/usr/bin/env bash
# Debian's own reproducibility check over the release's Debian source package: reprotest builds
# it twice on this machine (dpkg-buildpackage, without the tests: they change nothing that is
# packaged), the second time under every variation it knows and this machine allows, and
# compares the .debs. user_group is left out: it needs spare user accounts to build as, which a
# CI machine has not. Needs the package's Build-Depends installed here, and reprotest, faketime
# and disorderfs.
# Usage: packaging/reprotest.sh [PACKAGE_DIR]   (default build/packages; about a minute)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=$(realpath "${1:-$root/build/packages}")
version=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Version)
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-reprotest-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$packages/hextext_$version.dsc" "$packages/hextext_${version%-*}.orig.tar.gz" \
  "$packages/hextext_$version.debian.tar.xz" "$work/"
cd "$work"
if DEB_BUILD_OPTIONS=nocheck reprotest --verbosity 1 --vary=-user_group --min-cpus "$(nproc)" \
  --store-dir "$work/out" "hextext_$version.dsc" -- null >"$work/reprotest.log" 2>&1; then
  grep -E '^(WARNING|INFO):reprotest' "$work/reprotest.log" | grep -v 'control build runs' || true
  echo "ok: reprotest: the .debs of hextext_$version.dsc are reproducible"
else
  tail -n 80 "$work/reprotest.log"
  echo "FAIL: reprotest: the two builds of hextext_$version.dsc differ (diffoscope above)"
  exit 1
fi
