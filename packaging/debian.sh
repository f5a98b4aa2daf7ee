#!/usr/bin/env bash
# Makes the Debian source package of the release's source tarball (the tarball is its
# .orig.tar.gz, byte for byte; packaging/debian/ its debian/), builds the .debs from it with
# sbuild, each in a clean chroot of its architecture's release (Debian 13 "trixie"; forky, Debian
# testing, for those of HEXTEXT_DEBIAN_FORKY in packaging/architectures.cmake, and Debian 12 for
# those of HEXTEXT_DEBIAN_BOOKWORM, which says why), amd64 natively with its tests and every other
# architecture cross-built, all side by side. Then runs the lintian of each build's release over it
# (and all three releases' over the amd64 package) and autopkgtest over the amd64 package in clean
# chroots of Debian 12, Debian 13 and forky. Copies
# the source package, each .deb, each -dbgsym .deb and the .buildinfo of each build (the source
# package's too) into PACKAGE_DIR.
# Usage: packaging/debian.sh PACKAGE_DIR WORK_DIR ARCH...
#        packaging/debian.sh --chroots DIR   (makes every chroot the builds need in DIR, and ends)
# WORK_DIR lies in this tree: the source package is made in a chroot (tools/in-chroot.sh), which
# sees the tree alone.
# HEXTEXT_DEBIAN_ARCHITECTURES (Debian names apart by spaces), where set, takes the place of the
# ARCHs: each build takes a minute or two, and CI builds only some.
# HEXTEXT_CHROOTS names a directory of the chroot tarballs made by `--chroots`, which is how
# several builds share one set; without it they are made in WORK_DIR and removed at the end.
# forky's need HEXTEXT_ACCEPT_EXPIRED_RELEASE=1 (packaging/chroot.sh). sbuild and autopkgtest run in
# unshare mode, which as root needs a subordinate id range for root in /etc/subuid and
# /etc/subgid.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)

# The chroots, each a tarball of packaging/chroot.sh named for its use: the buildd chroots that
# sbuild builds in and autopkgtest tests in, and, apart from them so that nothing but the
# Build-Depends is in a build's way, each building release's lintian.
make_chroots() {
  local dir=$1 name pids=() failed=0
  mkdir -p "$dir"
  # sbuild's cross builds resolve with apt's external solver, which it copies from this machine
  # into a chroot that lacks it: Debian 13's and forky's apt cannot run Debian 12's, so theirs
  # (apt-utils) is there already.
  # The architectures of HEXTEXT_DEBIAN_POINT_RELEASE build in a Debian 12 chroot without its
  # security updates (packaging/architectures.cmake says why). Debian 12's lintian is this
  # machine's own.
  declare -A options=([bookworm]="--suite bookworm" [bookworm-point-release]="--suite bookworm --point-release"
    [trixie]="--suite trixie --include apt-utils" [forky]="--suite forky --include apt-utils"
    [trixie-lintian]="--suite trixie --include lintian" [forky-lintian]="--suite forky --include lintian")
  for name in "${!options[@]}"; do
    # shellcheck disable=SC2086
    "$root/packaging/chroot.sh" ${options[$name]} "$dir/$name.tar" >"$dir/$name.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  cat "$dir"/*.log
  rm -f "$dir"/*.log
  return $failed
}
if [ "${1:-}" = --chroots ]; then
  make_chroots "$2"
  exit
fi

packages=$(realpath "$1") work=$(realpath -m "$2")
shift 2
architectures=("$@")
if [ -n "${HEXTEXT_DEBIAN_ARCHITECTURES:-}" ]; then
  read -r -a architectures <<<"$HEXTEXT_DEBIAN_ARCHITECTURES"
fi
version=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Version)
upstream=${version%-*}
# The .changes name the changelog's distribution, whichever release built them.
distribution=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Distribution)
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
case $work/ in
  "$root"/*) ;;
  *) echo "packaging/debian.sh: WORK_DIR $work is not in the tree $root" >&2; exit 1 ;;
esac

# list NAME: a list of packaging/architectures.cmake.
cmake_list() { sed -n "s/^set($1 \\(.*\\))\$/\\1/p" "$root/packaging/architectures.cmake"; }
read -r -a forky_architectures < <(cmake_list HEXTEXT_DEBIAN_FORKY)
read -r -a bookworm_architectures < <(cmake_list HEXTEXT_DEBIAN_BOOKWORM)
read -r -a point_release_architectures < <(cmake_list HEXTEXT_DEBIAN_POINT_RELEASE)
# listed LIST ARCH: whether ARCH is in the array LIST.
listed() { local -n list=$1; [[ " ${list[*]} " == *" $2 "* ]]; }
# suite_of ARCH: the release whose chroot builds ARCH's .deb; chroot_of ARCH: that chroot.
suite_of() {
  if listed forky_architectures "$1"; then echo forky
  elif listed bookworm_architectures "$1"; then echo bookworm
  else echo trixie; fi
}
chroot_of() { if listed point_release_architectures "$1"; then echo bookworm-point-release; else suite_of "$1"; fi; }

rm -rf "$work"
mkdir -p "$work"
chroots=${HEXTEXT_CHROOTS:-}
if [ -z "$chroots" ]; then
  chroots=$work/chroots
  trap 'rm -rf "$chroots"' EXIT
  make_chroots "$chroots"
fi
for name in bookworm bookworm-point-release trixie forky trixie-lintian forky-lintian; do
  [ -f "$chroots/$name.tar" ] || { echo "packaging/debian.sh: no chroot $chroots/$name.tar" >&2; exit 1; }
done

# The source package and its .buildinfo, from the tarball as released and the debian/ directory
# inside it, made by Debian 13's dpkg-buildpackage with nothing of the caller's environment, in
# the build path sbuild uses too.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Timestamp)
source=$work/source
mkdir "$source"
cp "$packages/hextext-$upstream.tar.gz" "$source/hextext_$upstream.orig.tar.gz"
# shellcheck disable=SC2016
if ! "$root/tools/in-chroot.sh" "$chroots/trixie.tar" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" sh -c '
    set -e
    umask 022
    mkdir -p /build && cd /build
    cp "$1/hextext_$2.orig.tar.gz" .
    tar --extract --gzip --file "hextext_$2.orig.tar.gz"
    cp -a "hextext-$2/packaging/debian" "hextext-$2/debian"
    # Nothing runs debian/rules: the Build-Depends need not be installed. One job, as it compiles
    # nothing: else the .buildinfo would record this machine'"'"'s count of CPUs.
    (cd "hextext-$2" && dpkg-buildpackage --build=source --no-sign --no-pre-clean --no-check-builddeps --jobs=1)
    cp hextext_*.dsc hextext_*.debian.tar.xz hextext_*_source.buildinfo hextext_*_source.changes "$1"' \
  sh "$source" "$upstream" >"$work/source.log" 2>&1; then
  cat "$work/source.log"
  echo "packaging/debian.sh: the source package failed"
  exit 1
fi
dsc=$source/hextext_$version.dsc

# build ARCH: one sbuild run, in WORK_DIR/ARCH, its log beside it.
build() {
  local options=(--chroot-mode=unshare --chroot="$chroots/$(chroot_of "$1").tar" --dist="$distribution"
    --build-dir="$work/$1" --build-path="/build/hextext" --jobs="$jobs" --no-apt-upgrade
    --no-apt-distupgrade --no-run-lintian --no-run-piuparts --no-run-autopkgtest --nolog)
  [ "$1" = amd64 ] || options+=(--host="$1")
  mkdir "$work/$1"
  SBUILD_CONFIG=$root/packaging/sbuild.conf sbuild "${options[@]}" "$dsc" >"$work/$1.log" 2>&1
}
declare -A pid_of
for arch in "${architectures[@]}"; do
  build "$arch" &
  pid_of[$arch]=$!
done
failed=()
for arch in "${architectures[@]}"; do
  if wait "${pid_of[$arch]}"; then
    echo "sbuild $arch ($(chroot_of "$arch")): built"
  else
    failed+=("$arch")
    echo "sbuild $arch ($(chroot_of "$arch")): FAILED; the end of its log ($work/$arch.log):"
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

# lintian of each build's release over that release's builds, and Debian 13's and forky's over the
# source package too, at --pedantic: nothing at warning level or above; the info and pedantic tags
# are shown, not counted (docs/releasing.md lists them). Left out: initial-upload-closes-no-bugs,
# which asks the first upload to Debian's archive to close the bug that announced it (an ITP);
# these packages are not uploaded there, and whoever sponsors one into Debian files that bug.
# The amd64 .deb, which autopkgtest installs in all three releases, by all three lintians too:
# their checks of a static program differ (debian/hextext.lintian-overrides).
# The releases' lintian side by side, Debian 13's and forky's each in a throwaway copy of its
# chroot, Debian 12's this machine's own.
# shellcheck disable=SC2016
lint() {
  local suite=$1 changes=() run=("$root/tools/in-chroot.sh" "$chroots/$1-lintian.tar")
  if [ "$suite" = bookworm ]; then run=(); else changes=("$dsc"); fi
  for arch in "${architectures[@]}"; do
    if [ "$(suite_of "$arch")" = "$suite" ] || [ "$arch" = amd64 ]; then
      changes+=("$work/$arch/hextext_${version}_$arch.changes")
    fi
  done
  ((${#changes[@]})) || return 0
  "${run[@]}" sh -c '
    suite=$1 log=$2 status=0
    shift 2
    # Its ELF check leaves temporary files behind in TMPDIR.
    mkdir -p "$log.d" && export TMPDIR=$log.d
    echo "lintian $(dpkg-query --show --showformat "\${Version}" lintian) of $suite:"
    for changes; do
      if lintian --fail-on error,warning --pedantic --display-info \
        --suppress-tags initial-upload-closes-no-bugs "$changes" >"$log" 2>&1; then
        echo "lintian $(basename "$changes"): no errors or warnings"
      else
        echo "lintian $(basename "$changes"): FAILED"
        status=1
      fi
      grep -v "^running with root privileges" "$log" | sed "s/^/  /"
    done
    exit $status' sh "$suite" "$work/lintian-$suite.tmp" "${changes[@]}"
}
# autopkgtest of the amd64 package in a fresh copy of a release's chroot, whose apt lists
# mmdebstrap left out.
autopkgtest_in() {
  autopkgtest --output-dir "$work/autopkgtest-$1" --setup-commands "apt-get update -qq" \
    "$work/amd64/hextext_${version}_amd64.deb" "$dsc" \
    -- unshare --release "$1" --arch amd64 --tarball "$chroots/$1.tar"
}
checks=(lint:bookworm lint:trixie lint:forky)
[ ! -d "$work/amd64" ] || checks+=(autopkgtest:bookworm autopkgtest:trixie autopkgtest:forky)
declare -A check_pid
for check in "${checks[@]}"; do
  case $check in
    lint:*) lint "${check#*:}" >"$work/$check.log" 2>&1 & ;;
    autopkgtest:*) autopkgtest_in "${check#*:}" >"$work/$check.log" 2>&1 & ;;
  esac
  check_pid[$check]=$!
done
status=0
for check in "${checks[@]}"; do
  if wait "${check_pid[$check]}"; then result=passed; else result=FAILED; status=1; fi
  case $check in
    lint:*) cat "$work/$check.log"; [ "$result" = passed ] || echo "lintian of ${check#*:}: FAILED" ;;
    autopkgtest:*)
      echo "autopkgtest amd64 in ${check#*:}: $result"
      sed -n '/^ok: /p; /^FAIL/p' "$work/$check.log" | sed 's/^/  /'
      [ "$result" = passed ] || tail -n 40 "$work/$check.log"
      ;;
  esac
done
((status == 0)) || exit 1

cp "$dsc" "$source/hextext_$upstream.orig.tar.gz" "$source/hextext_$version.debian.tar.xz" \
  "$source/hextext_${version}_source.buildinfo" "$packages/"
for arch in "${architectures[@]}"; do
  cp "$work/$arch/hextext_${version}_$arch.deb" "$work/$arch/hextext-dbgsym_${version}_$arch.deb" \
    "$work/$arch/hextext_${version}_$arch.buildinfo" "$packages/"
done
