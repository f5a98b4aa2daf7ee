#!/usr/bin/env bash
# Makes TARBALL, a clean chroot of a Debian release for sbuild, autopkgtest and the builds that
# need another release's compilers: mmdebstrap's buildd variant (the essential packages and
# build-essential), in unshare mode, which as root needs a subordinate id range for root in
# /etc/subuid and /etc/subgid (.ci/run adds one where it is missing). About a minute.
#
# The packages come from the mirror of this machine's own apt sources: for this machine's release,
# its sources as they are; for another, the same mirrors with the other release's name in place of
# this one's (and its -updates and -security suites, where it has them).
#
# Usage: packaging/chroot.sh [--suite SUITE] [--point-release] [--include PACKAGE,...] TARBALL
#   --suite          the release (bookworm, trixie, forky, sid); default: this machine's. The Release
#                    files of testing and unstable carry a Valid-Until date a week ahead, which a
#                    mirror that has stopped following them passes; apt then refuses them as it
#                    should, since a stale Release file is how an attacker holds back security
#                    fixes. Only HEXTEXT_ACCEPT_EXPIRED_RELEASE=1 in the environment lets such a
#                    chroot be made and used (docs/releasing.md), and only for those two.
#   --point-release  nothing from the security archive, in the chroot or in what is installed in
#                    it later: the release as its last point release left it.
#   --include        packages installed besides build-essential (a cross compiler, qemu-user ...).
set -euo pipefail
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
own_suite=$suite
point_release=false
include=
while (($# > 1)); do
  case $1 in
    --suite) suite=$2; shift 2 ;;
    --point-release) point_release=true; shift ;;
    --include) include=$2; shift 2 ;;
    *) echo "packaging/chroot.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if (($# != 1)); then
  echo "usage: packaging/chroot.sh [--suite SUITE] [--point-release] [--include PACKAGE,...] TARBALL" >&2
  exit 2
fi

options=(--quiet --variant=buildd --mode=unshare)
[ -z "$include" ] || options+=(--include="$include")
if $point_release; then
  # Before anything is installed, so that nothing ever comes from there.
  options+=(--setup-hook='mkdir -p "$1/etc/apt/preferences.d" &&
    printf "Package: *\nPin: release l=Debian-Security\nPin-Priority: -1\n" \
      >"$1/etc/apt/preferences.d/point-release"')
fi
case $suite in
  forky | sid | testing | unstable)
    if [ "${HEXTEXT_ACCEPT_EXPIRED_RELEASE:-}" != 1 ]; then
      echo "packaging/chroot.sh: $suite's Release file may be past its Valid-Until date; set" \
        "HEXTEXT_ACCEPT_EXPIRED_RELEASE=1 to accept it anyway (docs/releasing.md)" >&2
      exit 1
    fi
    # Kept in the chroot's apt.conf.d, so that sbuild and autopkgtest take the same lists.
    options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    ;;
esac

# The machine's sources, whole or with the other release's name: one-line and deb822 files alike.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$file" ] || continue
  if [ "$suite" = "$own_suite" ]; then
    sources+=("$file")
    continue
  fi
  # Each (URI, suite) of this release's Debian suites, as "deb URI SUITE COMPONENTS".
  while read -r uri from components; do
    to=${from/#$own_suite/$suite}
    # unstable has no updates or security suites.
    if [ "$suite" = sid ] && [ "$to" != sid ]; then continue; fi
    sources+=("deb $uri $to $components")
  done < <(awk -v own="$own_suite" '
    function flush() {
      if (uris != "" && suites != "") {
        n = split(uris, u, " "); m = split(suites, s, " ")
        for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
          if (s[j] == own || index(s[j], own "-") == 1) print u[i], s[j], components
      }
      uris = suites = ""; components = "main"
    }
    BEGIN { components = "main" }
    /^[ \t]*#/ { next }
    /^deb[ \t]/ { if ($2 ~ /^\[/) { $2 = ""; $0 = $0 } if ($3 == own || index($3, own "-") == 1) {
                    line = $4; for (k = 5; k <= NF; k++) line = line " " $k; print $2, $3, line } next }
    /^$/ { flush(); next }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0; next }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0; next }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); components = $0; next }
    END { flush() }' "$file")
done
if ((${#sources[@]} == 0)); then
  echo "packaging/chroot.sh: no Debian source of $own_suite in this machine's apt sources" >&2
  exit 1
fi
echo "making a $suite chroot in $1 from ${sources[*]}${include:+, with $include}$($point_release && echo ', without security updates')"
mmdebstrap "${options[@]}" "$suite" "$1" "${sources[@]}"
