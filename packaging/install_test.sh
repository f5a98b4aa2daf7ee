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
# Slimmed container images tell dpkg to drop manual pages; this package's own is let through.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg is set to leave out manual pages here; hextext's is included for this test"
  options=(-o "Dpkg::Options::=--path-include=/usr/share/man/man1/hextext.1.gz")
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
page=$(man -w hextext 2>&1) || true
[ "$page" = /usr/share/man/man1/hextext.1.gz ] || fail "man -w hextext: '$page'"
if MANWIDTH=80 man --warnings hextext >"$work/man.txt" 2>"$work/man.err" &&
  [ ! -s "$work/man.err" ] && grep -q "hextext - list a file's bytes" "$work/man.txt"; then
  echo "ok: hextext runs, man hextext shows its page"
else
  fail "man hextext did not render cleanly:"
  cat "$work/man.err"
fi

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
