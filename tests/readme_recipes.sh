#!/usr/bin/env bash
# Runs the README's recipes exactly as written there (each code block after a line
# "<!-- recipe: NAME -->"), each with sh in a fresh directory holding the files it names and
# hextext on PATH, and checks what each leaves and reports.
# Usage: readme_recipes.sh README BINARY [EMULATOR...]
set -euo pipefail
readme=$1
binary=$2
shift 2
. "$(dirname "$0")/recipes.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-recipes-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# hextext as a user has it, on PATH.
recipe_bin "$work/bin" "$binary" "$@"

# run NAME [SHELL]: the recipe's block in $work/NAME with SHELL (sh unless named), its output in
# $out and its status in $status.
run() {
  local block
  block=$(recipe_block "$readme" "$1")
  if [ -z "$block" ]; then
    fail "the README has no recipe '$1'"
    return 1
  fi
  set +e
  out=$(cd "$work/$1" && PATH="$work/bin:$PATH" "${2:-sh}" -c "$block" 2>&1)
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

# Two files compared as rows of 16 cells: a.bin against b.bin changed in the middle of a row, in
# two bytes across a row's end, cut short in its last row, and longer by a row and a half. The rows
# the recipe shows must be exactly those that differ, each with the offset of its first byte, and
# nothing else but diff's own lines.
compare() {
  local recipe=$1 shell=$2 case=$3
  rm -rf "$work/$recipe"
  mkdir "$work/$recipe"
  python3 - "$work/$recipe" "$case" <<'EOF'
import random, sys
random.seed(5)
a = bytes(random.getrandbits(8) for _ in range(4000))
b = bytearray(a)
case = sys.argv[2]
if case == "middle":
    b[1000:1002] = b"\x00\x01"
elif case == "row-end":
    b[1007] ^= 0xFF
    b[1008] ^= 0xFF
elif case == "shorter":
    b = b[:3990]
elif case == "longer":
    b += bytes(24)
open(sys.argv[1] + "/a.bin", "wb").write(a)
open(sys.argv[1] + "/b.bin", "wb").write(b)
EOF
  run "$recipe" "$shell" || return 0
  if ! OUT=$out python3 - "$work/$recipe" "$status" <<'EOF'; then
import os, sys
def rows(name):
    data = open(sys.argv[1] + "/" + name, "rb").read()
    return {o: "%08x  %s" % (o, "".join("%02x " % x for x in data[o:o + 16]))
            for o in range(0, len(data), 16)}
a, b = rows("a.bin"), rows("b.bin")
differ = sorted(o for o in a.keys() | b.keys() if a.get(o) != b.get(o))
want = sorted(["< " + a[o] for o in differ if o in a] + ["> " + b[o] for o in differ if o in b])
lines = os.environ["OUT"].split("\n")
shown = sorted(l for l in lines if l[:2] in ("< ", "> "))
others = [l for l in lines if l[:2] not in ("< ", "> ") and l != "---" and not l[:1].isdigit()]
if sys.argv[2] != "1" or shown != want or others or not differ:
    print("status", sys.argv[2], "rows", shown, "wanted", want, "other lines", others)
    sys.exit(1)
EOF
    fail "recipe $recipe ($case): not the differing rows with their offsets"
  else
    echo "ok: recipe $recipe shows the rows that differ ($case)"
  fi
}
for case in middle row-end shorter longer; do
  compare compare sh "$case"
  if command -v bash >/dev/null; then compare compare-bash bash "$case"; fi
done

# git's textconv: the changed cells of a committed file shown in their row, and no listing left in
# the work tree.
if command -v git >/dev/null; then
  mkdir "$work/git"
  python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' >"$work/git/a.bin"
  (cd "$work/git" && git init -q && git add a.bin &&
    git -c user.name=test -c user.email=test@example.com commit -qm a)
  printf '\x00\x01' | dd of="$work/git/a.bin" bs=1 seek=1000 conv=notrunc status=none
  if run git; then
    row='000003e0  e0 e1 e2 e3 e4 e5 e6 e7 [-e8 e9-]{+00 01+} ea eb ec ed ee ef '
    if [ "$status" != 0 ] || [[ $out != *$'\n'"$row"$'\n'* ]]; then
      fail "recipe git: exit $status, and not the row '$row' in: $out"
    elif [ -e "$work/git/a.bin.txt" ] || [ "$(cd "$work/git" && git status --porcelain)" != "$(printf ' M a.bin\n?? .gitattributes')" ]; then
      fail "recipe git: it left files in the work tree: $(cd "$work/git" && git status --porcelain)"
    else
      echo "ok: recipe git shows the changed cells in their row"
    fi
  fi
else
  echo "skipped: recipe git (no git on this machine)"
fi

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
