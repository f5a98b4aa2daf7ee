#!/usr/bin/env bash
# Runs the README's recipes exactly as written there (each code block after a line
# "<!-- recipe: NAME -->"), each with sh in a fresh directory holding the files it names and
# hextext and hextext-tree on PATH, and checks what each leaves and reports.
# Usage: readme_recipes.sh README BINARY TREE [EMULATOR...]
set -euo pipefail
readme=$1
binary=$2
tree=$3
shift 3
. "$(dirname "$0")/recipes.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-recipes-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# hextext and hextext-tree as a user has them, on PATH.
recipe_bin "$work/bin" "$binary" "$tree" "$@"

# run NAME [SHELL] [DIR]: the recipe's block in $work/DIR (NAME unless named) with SHELL (sh
# unless named), its output in $out (byte for byte in $work/NAME.out) and its status in $status.
run() {
  local block
  block=$(recipe_block "$readme" "$1")
  if [ -z "$block" ]; then
    fail "the README has no recipe '$1'"
    return 1
  fi
  set +e
  (cd "$work/${3:-$1}" && PATH="$work/bin:$PATH" "${2:-sh}" -c "$block") >"$work/$1.out" 2>&1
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

# Many files at once, with hextext-tree: a few hundred files in nested folders, one in ten of
# them failing, so that failures fall to several workers and are followed by files that must
# still be listed; names with backslashes, a leading dash, spaces and line breaks among those that
# fail and those that don't; one name too long for hextext; an empty file; an earlier listing,
# done, that must be left alone, and a user's notes.txt with no file beside it, which is an input;
# a .txt that is not a listing beside a file, kept and named. A failure is a directory where the
# listing should go. The same command again writes nothing; then a listing is cut short, one
# removed and an input made newer than its listing: the check names exactly those three and the
# failures, and the command writes exactly those three again. Run by dash and by bash, or by sh
# where neither is installed; the runs after the first by the first shell alone.
if tree_lists_long_names "$work/bin/hextext-tree"; then
  long_listed=1
  echo "known: hextext-tree lists a name too long for hextext, which hextext refuses; expected so here until it refuses it"
else
  long_listed=0
fi
# many_expect WHAT: checks the last run of recipe WHAT (many or many-check) against the tree in
# $work/many: its status, its output (failed.txt or the check's lines) exactly one line for each
# failure or file not done, in any order, and every other input listed exactly; with WHAT
# many-check, the files not done are those named in $work/many/undone, with why.
many_expect() {
  LONG_LISTED=$long_listed python3 - "$work/many" "$status" "$1" <<'EOF'
import os, sys
work, status, what = sys.argv[1:]
failing = open(os.path.join(work, "failing"), "rb").read().split(b"\0")[:-1]
undone = {}
if os.path.exists(os.path.join(work, "undone")):
    for row in open(os.path.join(work, "undone"), "rb").read().split(b"\0")[:-1]:
        name, why = row.split(b"\t")
        undone[name] = why
long_listed = os.environ["LONG_LISTED"] == "1"
problems = []
def message(n):
    if n.endswith(b"/kept"):
        return b"its .txt is not a listing: kept (--force replaces it)"
    return b"Name too long." if len(n) > 256 else b"Unable to create output file."
def why(n):
    if n.endswith(b"/kept"):
        return b"listing of 8 bytes, not " + format(3 * os.path.getsize(os.path.join(os.fsencode(work), n)), ",").encode()
    return b"name too long for hextext" if len(n) > 256 else b"listing is not a regular file"
if what == "many":
    out_name = os.path.join(work, "failed.txt")
    expected = [n + b": " + message(n) + b"\n" for n in failing if not (long_listed and len(n) > 256)]
    # The terminal's progress and summary go to stderr, and stderr is no terminal here: nothing.
    if open(work + ".out", "rb").read():
        problems.append("output besides failed.txt: %r" % open(work + ".out", "rb").read()[:200])
else:
    out_name = work + "-check.out"
    expected = [n + b": " + why(n) + b"\n" for n in failing] + [n + b": " + w + b"\n" for n, w in undone.items()]
if status != ("1" if expected else "0"):
    problems.append("exit %s" % status)
left = sorted(expected, key=len, reverse=True)
out = open(out_name, "rb").read()
while out:
    line = next((l for l in left if out.startswith(l)), None)
    if line is None:
        problems.append("output not one line per file: %r, still to come %r" % (out[:200], left[:3]))
        break
    left.remove(line)
    out = out[len(line):]
if left and not problems:
    problems.append("not named: %r" % left)
for folder, dirs, files in os.walk(os.path.join(work, "photos")):
    for name in files:
        path = os.path.join(folder, name)
        shown = os.path.relpath(path, work).encode()
        if name.endswith(".txt") and os.path.isfile(path[:-4]):
            continue
        if shown in failing and not (long_listed and len(shown) > 256) or shown in undone:
            continue
        data = open(path, "rb").read()
        listing = path + ".txt"
        if not os.path.isfile(listing) or open(listing, "rb").read() != "".join("%02x " % b for b in data).encode():
            problems.append("not listed: %r" % shown)
if open(os.path.join(work, "photos/raw/kept.txt"), "rb").read() != b"my notes":
    problems.append("a .txt that is not a listing was replaced")
if problems:
    print("\n".join(problems[:10]))
    sys.exit(1)
EOF
}
# mtimes: each listing under $work/many/photos (a name ending in .txt beside a file), in hex, with
# its modification time; but that of the name too long for hextext where hextext-tree lists it,
# every run, since it counts it not done.
mtimes() {
  {
    LONG_LISTED=$long_listed python3 - "$work/many" <<'EOF'
import os, sys
work = os.fsencode(sys.argv[1])
for top, dirs, files in os.walk(os.path.join(work, b"photos")):
    for f in sorted(files):
        p = os.path.join(top, f)
        if os.environ["LONG_LISTED"] == "1" and len(os.path.relpath(p, work)) > 256 + 4:
            continue
        if f.endswith(b".txt") and os.path.isfile(p[:-4]):
            print(p.hex(), os.stat(p).st_mtime_ns)
EOF
} | sort
}
many() {
  local shell=$1 runs=$2 changed
  rm -rf "$work/many"
  mkdir -p "$work/many"
  python3 - "$work/many" 300 <<'EOF'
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
        f.write(os.urandom(random.randint(1, 3000)))
    if name in failing and len(name) <= 256:
        os.mkdir(os.path.join(work, name + ".txt"))
open(os.path.join(work, "photos/raw/empty"), "wb").close()
# An earlier listing, done: left as it is, its time too.
old = os.urandom(100)
open(os.path.join(work, "photos/old"), "wb").write(old)
open(os.path.join(work, "photos/old.txt"), "wb").write("".join("%02x " % b for b in old).encode())
open(os.path.join(work, "photos/notes.txt"), "wb").write(b"a user's own notes")
open(os.path.join(work, "photos/raw/kept"), "wb").write(b"a file with its own notes.txt")
open(os.path.join(work, "photos/raw/kept.txt"), "wb").write(b"my notes")
failing.append("photos/raw/kept")
with open(os.path.join(work, "failing"), "wb") as f:
    f.write(b"".join(n.encode() + b"\0" for n in failing))
EOF
  mtimes >"$work/many.before"
  run many "$shell" || return 0
  if ! many_expect many; then
    fail "recipe many under $shell"
  else
    echo "ok: recipe many under $shell lists every file and names each of $(tr -cd '\0' <"$work/many/failing" | wc -c) failures in failed.txt, exit 1"
  fi
  changed=$(mtimes | comm -13 "$work/many.before" - | cut -d ' ' -f 1)
  if [ "$(wc -l <<<"$changed")" -lt 250 ] ||
    grep -q -x "$(printf %s "$work/many/photos/old.txt" | od -An -v -tx1 | tr -d ' \n')" <<<"$changed"; then
    fail "recipe many under $shell: $(wc -l <<<"$changed") listings written, or photos/old.txt, done, written again"
  fi
  [ "$runs" = 2 ] || return 0
  mtimes >"$work/many.before"
  run many "$shell" || return 0
  many_expect many || fail "recipe many under $shell, a second run"
  if ! mtimes | cmp -s "$work/many.before" -; then
    fail "recipe many under $shell: a second run wrote listings again: $(mtimes | comm -13 "$work/many.before" - | cut -d ' ' -f 1 | head -3 | xxd -r -p)"
  else
    echo "ok: recipe many under $shell, a second run: the failures named again, no listing written"
  fi
  # Three files not done: a listing cut short, one removed, an input newer than its listing.
  python3 - "$work/many" <<'EOF'
import os, sys
work = sys.argv[1]
def at(n):
    return os.path.join(work, n)
size = os.path.getsize(at("photos/d2/f11"))
os.truncate(at("photos/d2/f11.txt"), 3 * size - 1)
os.remove(at("photos/raw/sp ace.txt"))
st = os.stat(at("photos/d1/f13.txt"))
os.utime(at("photos/d1/f13"), ns=(st.st_atime_ns, st.st_mtime_ns + 1))
with open(at("undone"), "wb") as f:
    f.write(b"photos/d2/f11\tlisting of %s bytes, not %s\0" % (format(3 * size - 1, ",").encode(), format(3 * size, ",").encode()))
    f.write(b"photos/raw/sp ace\tno listing\0")
    f.write(b"photos/d1/f13\tlisting older than the file\0")
EOF
  mtimes >"$work/many.before"
  run many-check "$shell" many || return 0
  if ! many_expect many-check; then
    fail "recipe many-check under $shell"
  else
    echo "ok: recipe many-check names the failures and the three files not done (one byte short, no listing, older by a nanosecond), exit 1"
  fi
  run many "$shell" || return 0
  rm "$work/many/undone"
  many_expect many || fail "recipe many under $shell, run after three listings undone"
  changed=$(mtimes | comm -13 "$work/many.before" - | cut -d ' ' -f 1 | xxd -r -p)
  want="$work/many/photos/d1/f13.txt$work/many/photos/d2/f11.txt$work/many/photos/raw/sp ace.txt"
  if [ "$changed" != "$want" ]; then
    fail "recipe many under $shell wrote again '$changed', not the three listings not done"
  else
    echo "ok: recipe many under $shell, run again, writes exactly the three listings not done"
  fi
}
shells=0
for shell in dash bash; do
  command -v "$shell" >/dev/null || continue
  shells=$((shells + 1))
  many "$shell" "$((shells == 1 ? 2 : 1))"
done
if [ "$shells" = 0 ]; then many sh 2; fi

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
