#!/usr/bin/env bash
# Installs the amd64 Debian package the way a user would, uses it, removes it, and checks that the
# machine is as it was: no package record, none of its files, the same directories around them.
# Needs root, and a machine on which hextext is not installed already.
# Usage: packaging/install_test.sh [DEB]   (default build/packages/hextext_*_amd64.deb)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  deb=$(realpath "$1")
else
  debs=("$root"/build/packages/hextext_*_amd64.deb)
  deb=${debs[0]}
fi
[ -f "$deb" ] || { echo "FAIL: no package at $deb: run 'cmake --workflow --preset package'"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "FAIL: installing a package needs root"; exit 1; }
# The machine has one package database: a second run of this test at once (two CI runs, one
# machine) waits here for the first to have removed its package, rather than find it installed.
# The lock is on the database's directory, so that the test leaves no file behind; dpkg's own
# locks are fcntl locks on files within it, apart from this.
exec 9</var/lib/dpkg
flock 9
if dpkg-query --status hextext >/dev/null 2>&1 || [ -e /usr/bin/hextext ]; then
  echo "FAIL: hextext is installed on this machine already; this test would remove it"
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-install-XXXXXX")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

export DEBIAN_FRONTEND=noninteractive
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
# Every directory that holds one of the package's files, listed before and after.
snapshot() {
  for file in $files; do dirname "$file"; done | sort -u | while read -r dir; do
    [ ! -d "$dir" ] || find "$dir" -maxdepth 1 | sort
  done
  dpkg-query --show --showformat '${Package} ${Version} ${db:Status-Abbrev}\n' | sort
}
snapshot >"$work/before"

removed=false
remove() {
  if ! $removed && dpkg-query --status hextext >/dev/null 2>&1; then
    removed=true
    apt-get remove --purge --yes --quiet hextext >"$work/remove.log" 2>&1 ||
      { fail "apt-get remove failed:"; cat "$work/remove.log"; }
  fi
}
# Whatever happens below, the package goes again.
trap 'remove; rm -rf "$work"' EXIT

options=()
# Slimmed container images tell dpkg to drop manual pages; this package's own are let through.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg is set to leave out manual pages here; hextext's are included for this test"
  options=(-o "Dpkg::Options::=--path-include=/usr/share/man/man1/hextext*.1.gz")
fi
if ! apt-get install --yes --quiet "${options[@]}" "$deb" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "apt-get install $deb failed"
  exit 1
fi
echo "ok: installed $(basename "$deb")"

[ "$(command -v hextext)" = /usr/bin/hextext ] || fail "hextext is not /usr/bin/hextext on PATH"
printf '\x00\nhi\xff' >"$work/sample"
(cd "$work" && hextext sample) || fail "hextext failed on a file"
[ "$(cat "$work/sample.txt")" = "00 0a 68 69 ff " ] ||
  fail "hextext listed '$(cat "$work/sample.txt")', not '00 0a 68 69 ff '"
# hextext-tree over a tree of two files, one in a directory of its own: both listed, nothing said.
mkdir -p "$work/tree/sub"
printf 'hi' >"$work/tree/greeting"
printf '\x00\xff' >"$work/tree/sub/edges"
[ "$(command -v hextext-tree)" = /usr/bin/hextext-tree ] || fail "hextext-tree is not /usr/bin/hextext-tree on PATH"
out=$(cd "$work" && hextext-tree tree 2>&1) || fail "hextext-tree failed on a tree: '$out'"
[ -z "$out" ] || fail "hextext-tree printed '$out'"
[ "$(cat "$work/tree/greeting.txt" "$work/tree/sub/edges.txt")" = "68 69 00 ff " ] ||
  fail "hextext-tree listed '$(cat "$work/tree/greeting.txt" "$work/tree/sub/edges.txt")', not '68 69 00 ff '"

# check_page PROGRAM WHAT: the program's page is where the package put it, and renders without a warning.
check_page() {
  local page
  page=$(man -w "$1" 2>&1) || true
  [ "$page" = "/usr/share/man/man1/$1.1.gz" ] || fail "man -w $1: '$page'"
  if MANWIDTH=80 man --warnings "$1" >"$work/man.txt" 2>"$work/man.err" &&
    [ ! -s "$work/man.err" ] && grep -q "$1 - $2" "$work/man.txt"; then
    echo "ok: $1 runs, man $1 shows its page"
  else
    fail "man $1 did not render cleanly:"
    cat "$work/man.err"
  fi
}
check_page hextext "list a file's bytes"
check_page hextext-tree "list every file of a tree"

remove
if dpkg-query --status hextext >/dev/null 2>&1; then
  fail "dpkg still knows hextext after the purge"
fi
for file in $files; do
  [ ! -e "$file" ] || fail "$file is left after the removal"
done
snapshot >"$work/after"
if diff -u "$work/before" "$work/after"; then
  echo "ok: removed; the machine is as before"
else
  fail "the machine differs after the removal (above)"
fi

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install checks passed"
