#!/usr/bin/env bash
# Builds the release of this tree's HEAD twice and compares every artefact byte for byte (the source
# tarball, the source packages, every .deb, -dbgsym .deb, RPM, tarball and the zip): two clones in
# directories of different names and depths, under different umasks, time zones and locales, side by
# side where there are 8 cores or more, else one after the other. The .buildinfo files and
# SHA256SUMS are the exception: a .buildinfo records when its build ran (Build-Date), so they must
# be the same but for that line, and SHA256SUMS the same but for their sums. Any difference is shown
# with diffoscope. Then repackages one static build with SOURCE_DATE_EPOCH set a year back and
# checks that nothing in its artefacts is stamped later than that (packaging/stamps.py). Both builds
# take the environment's HEXTEXT_DEBIAN_ARCHITECTURES, as the package workflow does, and share one
# set of chroots: HEXTEXT_CHROOTS and HEXTEXT_TRIXIE_TOOLS_CHROOT where set, else made here for
# both; packaging/reprotest.sh varies the Debian build further (the clock, the file order, the
# kernel's name, the number of CPUs).
# Usage: packaging/reproducible.sh   (about 9 minutes with all nine .deb architectures; needs
#        diffoscope, Debian's diffoscope-minimal, to show a difference)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -z "${HEXTEXT_CHROOTS:-}" ]; then
  export HEXTEXT_CHROOTS=$work/chroots
  "$root/packaging/debian.sh" --chroots "$HEXTEXT_CHROOTS" >"$work/chroots.log" 2>&1 ||
    { cat "$work/chroots.log"; exit 1; }
fi
if [ -z "${HEXTEXT_TRIXIE_TOOLS_CHROOT:-}" ]; then
  export HEXTEXT_TRIXIE_TOOLS_CHROOT=$work/trixie-tools.tar
  "$root/packaging/trixie_tools.sh" --make "$HEXTEXT_TRIXIE_TOOLS_CHROOT" >"$work/tools.log" 2>&1 ||
    { cat "$work/tools.log"; exit 1; }
fi

# release DIR UMASK TZ LOCALE: a fresh clone of the commit in DIR, its release built there.
release() {
  local dir=$work/$1
  git clone --quiet --no-checkout "$root" "$dir"
  git -C "$dir" checkout --quiet --detach "$commit"
  if ! (cd "$dir" && umask "$2" && TZ=$3 LC_ALL=$4 cmake --workflow --preset package) \
    >"$dir.log" 2>&1; then
    # The Debian step writes straight to the terminal (ninja's console pool), so its words can
    # lie well before the log's end: what failed, then the end.
    grep -E -A 70 '(^FAILED|: FAILED)' "$dir.log" | head -n 150 || true
    tail -n 30 "$dir.log"
    echo "FAIL: the package build in $dir failed"
    return 1
  fi
  echo "built $commit in $dir (umask $2, TZ=$3, LC_ALL=$4)"
}
mkdir -p "$work/build-of-another-name/at/another"
second=(build-of-another-name/at/another/depth 002 Pacific/Kiritimati POSIX)
# Side by side where each build has 4 cores or more; on fewer, one after the other: two at once
# doubled the load, and the RPMs' %check ran past their time limits on 2 cores. Each build is
# whole either way, its tests too, so that the two are built alike but for what is varied above
# and the time they ran at; the order changes nothing that the comparison below could not see.
if (($(nproc) >= 8)); then
  release a 022 UTC C.UTF-8 &
  first_build=$!
  # On a failure the other build still ends on its own before the exit removes its directory:
  # stopped there, its sbuild would leave its unpacked chroot behind in TMPDIR.
  release "${second[@]}" || { wait "$first_build" || true; exit 1; }
  wait "$first_build" || exit 1
else
  echo "$(nproc) cores: the two builds one after the other"
  release a 022 UTC C.UTF-8
  release "${second[@]}"
fi

first=$work/a/build/packages
second=$work/build-of-another-name/at/another/depth/build/packages
failures=0
# same ARTEFACT: byte for byte, or, for a .buildinfo and SHA256SUMS, as above.
same() {
  case $1 in
    *.buildinfo) cmp -s <(grep -v '^Build-Date: ' "$first/$1") <(grep -v '^Build-Date: ' "$second/$1") ;;
    SHA256SUMS) cmp -s <(grep -v '\.buildinfo$' "$first/$1") <(grep -v '\.buildinfo$' "$second/$1") ;;
    *) cmp -s "$first/$1" "$second/$1" ;;
  esac
}
for artefact in $({ ls "$first"; ls "$second"; } | sort -u); do
  if [ ! -f "$first/$artefact" ] || [ ! -f "$second/$artefact" ]; then
    echo "FAIL: $artefact is made by one build only"
    failures=$((failures + 1))
  elif ! same "$artefact"; then
    echo "FAIL: $artefact differs:"
    # Its stderr is the host objdump failing on foreign code: the differences are on stdout.
    diffoscope --text - "$first/$artefact" "$second/$artefact" 2>/dev/null | head -n 200 || true
    failures=$((failures + 1))
  fi
done
count=$(ls "$first" | wc -l)

past=$(($("$root/packaging/source_date_epoch.sh") - 365 * 86400))
SOURCE_DATE_EPOCH=$past "$root/packaging/cpack.sh" cpack "$work/a/build/package/amd64" "$work/past" \
  >"$work/past.log" 2>&1 || { cat "$work/past.log"; exit 1; }
python3 "$root/packaging/stamps.py" "$past" "$work/past"/* || failures=$((failures + 1))

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
buildinfos=$(ls "$first"/*.buildinfo | wc -l)
echo "reproducible: all $count artefacts byte-identical but the $buildinfos .buildinfo files' Build-Date" \
  "and their sums; SOURCE_DATE_EPOCH=$past stamps nothing later"
