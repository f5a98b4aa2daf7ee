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
# $out (byte for byte in $work/NAME.out) and its status in $status.
run() {
  local block
  block=$(recipe_block "$readme" "$1")
  if [ -z "$block" ]; then
    fail "the README has no recipe '$1'"
    return 1
  fi
  set +e
  (cd "$work/$1" && PATH="$work/bin:$PATH" "${2:-sh}" -c "$block") >"$work/$1.out" 2>&1
  status=$?
  set -e
  out=$(cat "$work/$1.out")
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

# Many files at once, in batches of names: three batches' worth of files, one in ten of them
# failing, so that failures fall in several batches and are followed by files that must still be
# listed; names with backslashes (which echo would rewrite under dash), a leading dash, spaces and
# line breaks among those that fail and those that don't; one name too long; an empty file, and an
# earlier listing that must not be listed, then or in a second run. A failure is a directory where
# the listing should go. Run by dash and by bash, each as the `sh` of xargs' shells too (as where
# /bin/sh is one or the other), or by sh where neither is installed; the second run by the first
# alone, since every run lists three batches' worth of files (under a cross build's emulator, a
# few milliseconds each).
batch=$(recipe_block "$readme" many | grep -o -- '-n [0-9]*' | head -1 | cut -c4-)
many() {
  local shell=$1 runs=$2 second
  rm -rf "$work/many"
  mkdir -p "$work/many"
  python3 - "$work/many" "$((2 * ${batch:-1} + 10))" <<'EOF'
import os, random, sys
random.seed(39)
work, count = sys.argv[1], int(sys.argv[2])
odd = ["C:\\new\\table", "two\\\\back", "-n", "img 7.cr2", "new\nline.bin", "-e x.bin",
       "tab\\tname", "sp ace", "l" * 140 + "/" + "o" * 120, "-bad\nbreak\\n.bin"]
names = ["photos/raw/%s" % n for n in odd] + ["photos/d%d/f%d" % (i % 3, i) for i in range(count)]
failing = [n for i, n in enumerate(names) if i in (0, 1, 2, 3, 6, 8, 9) or (i > len(odd) and i % 10 == 0)]
for name in names:
    os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
    with open(os.path.join(work, name), "wb") as f:
        f.write(os.urandom(random.randint(0, 3000)))
    if name in failing and len(name) <= 256:
        os.mkdir(os.path.join(work, name + ".txt"))
open(os.path.join(work, "photos/raw/empty"), "wb").close()
open(os.path.join(work, "photos/old.txt"), "wb").write(b"an old listing")
with open(os.path.join(work, "failing"), "wb") as f:
    f.write(b"".join(n.encode() + b"\0" for n in failing))
EOF
  for second in "" " (a second run)"; do
    [ -z "$second" ] || [ "$runs" = 2 ] || break
    run many "$shell" || return 0
    if ! python3 - "$work/many" "$status" <<'EOF'; then
import os, sys
work, status = sys.argv[1], sys.argv[2]
failing = open(os.path.join(work, "failing"), "rb").read().split(b"\0")[:-1]
problems = []
if status != "123":
    problems.append("exit %s, not 123" % status)
# The output must be exactly one line for each failure, in any order.
messages = {n: b"Name too long." if len(n) > 256 else b"Unable to create output file." for n in failing}
left = sorted((n + b": " + messages[n] + b"\n" for n in failing), key=len, reverse=True)
out = open(work + ".out", "rb").read()
while out:
    line = next((l for l in left if out.startswith(l)), None)
    if line is None:
        problems.append("output not one line per failure: %r, still to come %r" % (out[:200], left[:3]))
        break
    left.remove(line)
    out = out[len(line):]
if left and len(problems) == 0:
    problems.append("failures not named: %r" % left)
for folder, dirs, files in os.walk(os.path.join(work, "photos")):
    for name in files:
        path = os.path.join(folder, name)
        shown = os.path.relpath(path, work).encode()
        if name.endswith(".txt"):
            if name.endswith(".txt.txt"):
                problems.append("a listing was listed: %r" % shown)
            continue
        if shown in failing:
            continue
        data = open(path, "rb").read()
        listing = path + ".txt"
        if not os.path.isfile(listing) or open(listing, "rb").read() != "".join("%02x " % b for b in data).encode():
            problems.append("not listed: %r" % shown)
if problems:
    print("\n".join(problems[:10]))
    sys.exit(1)
EOF
      fail "recipe many under $shell$second"
    else
      echo "ok: recipe many under $shell$second lists every file in batches of $batch and names each of $(tr -cd '\0' <"$work/many/failing" | wc -c) failures, exit 123"
    fi
  done
}
shells=0
for shell in dash bash; do
  command -v "$shell" >/dev/null || continue
  mkdir -p "$work/$shell-sh"
  ln -s "$(command -v "$shell")" "$work/$shell-sh/sh"
  shells=$((shells + 1))
  PATH="$work/$shell-sh:$PATH" many "$shell" "$((shells == 1 ? 2 : 1))"
done
if [ "$shells" = 0 ]; then many sh 2; fi

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
