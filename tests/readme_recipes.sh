#!/usr/bin/env bash
# Runs the README's recipes exactly as written there (each code block after a line
# "<!-- recipe: NAME -->"), each with sh in a fresh directory holding the files it names and
# hextext on PATH, and checks what each leaves and reports.
# Usage: readme_recipes.sh README BINARY [EMULATOR...]
set -euo pipefail
readme=$1
binary=$(realpath "$2")
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-recipes-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# hextext as a user has it, on PATH; a cross build's through its emulator.
mkdir "$work/bin"
printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "$@" "$binary")" >"$work/bin/hextext"
chmod +x "$work/bin/hextext"

# run NAME: the recipe's block in $work/NAME, its output in $out and its status in $status.
run() {
  local block
  block=$(awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme")
  if [ -z "$block" ]; then
    fail "the README has no recipe '$1'"
    return 1
  fi
  set +e
  out=$(cd "$work/$1" && PATH="$work/bin:$PATH" sh -c "$block" 2>&1)
  status=$?
  set -e
}

# listed FILE: FILE.txt is FILE's listing.
listed() {
  python3 -c 'import sys; data = open(sys.argv[1], "rb").read()
sys.exit(open(sys.argv[1] + ".txt", "rb").read() != "".join("%02x " % b for b in data).encode())' "$1"
}

# Back to the bytes, with xxd and with Python: every byte value, more than one block of hextext's.
for name in xxd python; do
  mkdir "$work/$name"
  python3 -c 'import os, sys; sys.stdout.buffer.write(bytes(range(256)) * 200 + os.urandom(70000))' \
    >"$work/$name/notes.pdf"
  (cd "$work/$name" && "$work/bin/hextext" notes.pdf)
  if run "$name"; then
    if [ "$status" != 0 ] || [ -n "$out" ] || ! cmp -s "$work/$name/notes.pdf" "$work/$name/notes.pdf.copy"; then
      fail "recipe $name: exit $status, '$out', or the copy differs from the original"
    else
      echo "ok: recipe $name gives back the original bytes"
    fi
  fi
done

# Many files at once: names with spaces and a line break, an empty file, an earlier listing that
# must not be listed again, and one file whose listing can't be created (a directory holds its
# name), which is reported by its name and fails the run.
photos=$work/many/photos
mkdir -p "$photos/raw" "$photos/raw/locked.bin.txt"
head -c 100000 /dev/urandom >"$photos/a.jpg"
head -c 3000 /dev/urandom >"$photos/raw/img 7.cr2"
printf 'two\nlines' >"$photos/raw/new"$'\n'"line.bin"
: >"$photos/empty"
printf 'an old listing' >"$photos/old.txt"
for i in $(seq 40); do head -c "$((i * 997))" /dev/urandom >"$photos/raw/$i.raw"; done
inputs=$(find "$photos" -type f ! -name '*.txt' -print0 | tr -cd '\0' | wc -c)
: >"$photos/raw/locked.bin"
if run many; then
  if [ "$status" != 123 ] || [ "$out" != "photos/raw/locked.bin: Unable to create output file." ]; then
    fail "recipe many: exit $status and '$out', not 123 and the one failure named"
  fi
  listed_ok=0
  while IFS= read -r -d '' file; do
    if listed "$file"; then listed_ok=$((listed_ok + 1)); else fail "recipe many: $file was not listed"; fi
  done < <(find "$photos" -type f ! -name '*.txt' ! -name locked.bin -print0)
  [ "$listed_ok" = "$inputs" ] || fail "recipe many: $listed_ok listings for $inputs files"
  [ ! -e "$photos/old.txt.txt" ] || fail "recipe many: an earlier listing was listed"
  [ "$failures" != 0 ] || echo "ok: recipe many lists all $inputs files and names the one that failed"
fi

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
