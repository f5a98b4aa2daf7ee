#!/usr/bin/env bash
# Makes the Debian source package of the release's source tarball (the tarball is its
# .orig.tar.gz, byte for byte; packaging/debian/ its debian/), builds the .debs from it with
# sbuild in a clean chroot, amd64 natively with its tests and every other architecture cross-built
# side by side, then runs lintian over the source and every build and autopkgtest over the amd64
# package. Copies the source package, each .deb and each -dbgsym .deb into PACKAGE_DIR.
# Usage: packaging/debian.sh PACKAGE_DIR WORK_DIR ARCH...
# HEXTEXT_DEBIAN_ARCHITECTURES (Debian names apart by spaces), where set, takes the place of the
# ARCHs: each build takes a minute or two, and CI builds only some.
# HEXTEXT_CHROOT names a chroot tarball of this machine's release to build in
# (packaging/chroot.sh); without it one is made in WORK_DIR and removed at the end. The
# architectures of HEXTEXT_DEBIAN_POINT_RELEASE (packaging/architectures.cmake) are built in a
# chroot of the release without its security updates, made the same way (HEXTEXT_POINT_CHROOT
# names one made beforehand). Either way sbuild runs in unshare mode, which as root needs a
# subordinate id range for root in /etc/subuid and /etc/subgid.
set -euo pipefail
packages=$(realpath "$1") work=$(realpath -m "$2")
shift 2
architectures=("$@")
if [ -n "${HEXTEXT_DEBIAN_ARCHITECTURES:-}" ]; then
  read -r -a architectures <<<"$HEXTEXT_DEBIAN_ARCHITECTURES"
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
version=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Version)
upstream=${version%-*}
distribution=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Distribution)
# The chroot is of this machine's release; the .changes name the changelog's distribution.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
jobs=${HEXTEXT_JOBS:-$(nproc)}

for ids in /etc/subuid /etc/subgid; do
  if [ "$(id -u)" = 0 ] && ! grep -qs '^root:' "$ids"; then
    echo "packaging/debian.sh: sbuild's unshare mode needs a range for root in $ids, such as" \
      "'root:100000:65536' (.ci/run adds it)" >&2
    exit 1
  fi
done
if ! grep -q "^hextext ($upstream) " "$root/packaging/changelog"; then
  echo "packaging/debian.sh: packaging/changelog has no entry for $upstream" >&2
  exit 1
fi

read -r -a point_release_architectures < <(sed -n 's/^set(HEXTEXT_DEBIAN_POINT_RELEASE \(.*\))$/\1/p' \
  "$root/packaging/architectures.cmake")
# point_release ARCH: whether ARCH is built in the chroot without security updates.
point_release() { [[ " ${point_release_architectures[*]} " == *" $1 "* ]]; }

rm -rf "$work"
mkdir -p "$work"
# Each chroot that a build needs and the caller did not hand over is made here, once, and goes at
# the end.
made=()
trap 'rm -f "${made[@]}"' EXIT
chroot=${HEXTEXT_CHROOT:-}
point_chroot=${HEXTEXT_POINT_CHROOT:-}
for arch in "${architectures[@]}"; do
  if point_release "$arch"; then
    if [ -z "$point_chroot" ]; then
      point_chroot=$work/$suite-point-release.tar
      made+=("$point_chroot")
      "$root/packaging/chroot.sh" --point-release "$point_chroot"
    fi
  elif [ -z "$chroot" ]; then
    chroot=$work/$suite.tar
    made+=("$chroot")
    "$root/packaging/chroot.sh" "$chroot"
  fi
done

# The source package, from the tarball as released and the debian/ directory inside it.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Timestamp)
source=$work/source
mkdir "$source"
cp "$packages/hextext-$upstream.tar.gz" "$source/hextext_$upstream.orig.tar.gz"
tar --extract --gzip --file "$source/hextext_$upstream.orig.tar.gz" --directory "$source"
cp -a "$source/hextext-$upstream/packaging/debian" "$source/hextext-$upstream/debian"
(cd "$source" && umask 022 && dpkg-source --build "hextext-$upstream") >"$work/source.log"
dsc=$source/hextext_$version.dsc

# build ARCH: one sbuild run, in WORK_DIR/ARCH, its log beside it.
build() {
  local in=$chroot
  point_release "$1" && in=$point_chroot
  local options=(--chroot-mode=unshare --chroot="$in" --dist="$distribution" --build-dir="$work/$1"
    --build-path="/build/hextext" --jobs="$jobs" --no-apt-upgrade --no-apt-distupgrade
    --no-run-lintian --no-run-piuparts --no-run-autopkgtest --nolog)
  [ "$1" = amd64 ] || options+=(--host="$1")
  mkdir "$work/$1"
  sbuild "${options[@]}" "$dsc" >"$work/$1.log" 2>&1
}
declare -A pid_of
for arch in "${architectures[@]}"; do
  build "$arch" &
  pid_of[$arch]=$!
done
failed=()
for arch in "${architectures[@]}"; do
  if wait "${pid_of[$arch]}"; then
    echo "sbuild $arch: built"
  else
    failed+=("$arch")
    echo "sbuild $arch: FAILED; the end of its log ($work/$arch.log):"
    tail -n 60 "$work/$arch.log"
  fi
done
((${#failed[@]} == 0)) || exit 1
# The native build ran the tests (dh_auto_test): a build that skipped them would pass as well.
if [ -f "$work/amd64.log" ]; then
  if grep -q '^100% tests passed' "$work/amd64.log"; then
    grep -E '^(100% tests passed|Total Test time)' "$work/amd64.log" | sed 's/^/  dh_auto_test: /'
  else
    echo "sbuild amd64: FAILED: no tests ran in dh_auto_test"
    exit 1
  fi
fi

# lintian over the source package and each build: nothing at warning level or above. Its
# informational tags are shown, not counted. Left out: initial-upload-closes-no-bugs, which asks
# the first upload to Debian's archive to close the bug that announced it (an ITP); these
# packages are not uploaded there, and whoever sponsors one into Debian files that bug.
# lintian leaves temporary files of its ELF check behind in TMPDIR: in WORK_DIR, they go with it.
status=0
mkdir "$work/tmp"
for changes in "$dsc" "$work"/*/hextext_"${version}"_*.changes; do
  if TMPDIR=$work/tmp lintian --fail-on error,warning --display-info --suppress-tags initial-upload-closes-no-bugs \
    "$changes" >"$work/lintian.log" 2>&1; then
    echo "lintian $(basename "$changes"): no errors or warnings"
  else
    echo "lintian $(basename "$changes"): FAILED"
    status=1
  fi
  grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/  /' || true
done

# autopkgtest of the amd64 package in a fresh copy of the chroot, whose apt lists mmdebstrap left
# out.
if [ -d "$work/amd64" ]; then
  if autopkgtest --output-dir "$work/autopkgtest" --setup-commands "apt-get update -qq" \
    "$work/amd64/hextext_${version}_amd64.deb" "$dsc" \
    -- unshare --release "$suite" --arch amd64 --tarball "$chroot" >"$work/autopkgtest.log" 2>&1; then
    echo "autopkgtest amd64: passed"
  else
    echo "autopkgtest amd64: FAILED"
    status=1
  fi
  sed -n '/^ok: /p; /^FAIL/p' "$work/autopkgtest.log" | sed 's/^/  /'
fi
((status == 0)) || exit 1

cp "$dsc" "$source/hextext_$upstream.orig.tar.gz" "$source/hextext_$version.debian.tar.xz" "$packages/"
for arch in "${architectures[@]}"; do
  cp "$work/$arch/hextext_${version}_$arch.deb" "$work/$arch/hextext-dbgsym_${version}_$arch.deb" "$packages/"
done
