#!/usr/bin/env python3
"""A tree of input files for the recipes that run hextext over many files, and its check.

  hosts_tree.py make DIR [--files N] [--seed S] [--ro]
      Makes DIR (which must not exist): N files (3000 unless said) in nested folders, of random
      sizes (mostly small, some empty, a dozen around hextext's 256 KiB block, a few of a few MiB),
      named with spaces, line breaks, leading dashes and bytes that are not UTF-8; and five files
      that must fail, in five folders: one whose path under DIR is over 256 bytes ("Name too
      long.") and four whose listing's path is a directory ("Unable to create output file."),
      three of them with backslashes in their names (\n, \t, \\). With --ro, also three files
      under ro/, which the test makes read-only, so that no listing can be written there. No
      *.txt file is made.
  hosts_tree.py check DIR [--files N] [--seed S] [--ro] [--transfer] [--named-only] [LOG...]
      Checks what a run over DIR left, against the tree that make DIR with the same N, S and --ro
      makes: every input is there with its bytes unchanged; every input but the failing ones has
      its listing, exact, computed here; the failing ones have none and each is named, by its
      path under DIR byte for byte, on a line of the LOGs together with hextext's message (with
      --named-only the path is enough: a run that fails them for another reason), and on the
      line of hextext-tree --check that ends with its path and why it is not done; DIR holds
      nothing else. With --transfer, the listings were made elsewhere and sent back: a directory
      where a listing goes is replaced, so those inputs must have their listings; the files under
      ro/ fail with no message but the check's.
      Prints one line a fault and a summary; exits 0 when all holds, 1 otherwise.
  hosts_tree.py left DIR [--files N] [--seed S] [--ro] [LOG...]
      Prints how many inputs under DIR have no exact listing; with LOGs, also a line "FAIL: PATH:
      not named" for each of them that no line of a LOG names as hextext-tree --check does,
      "/PATH: why" (its path under DIR after a slash, then why), and one if the LOGs hold another
      number of such lines; exits 1 if there is one.
  hosts_tree.py exact DIR [--files N] [--seed S] [--ro]
      Prints each listing under DIR that is exact, its path in hex and its modification time in
      nanoseconds, one a line.
  hosts_tree.py short DIR [--files N] [--seed S] [--ro] [LOG...]
      Prints each listing under DIR of another length than its input's three times, its path in
      hex, its length and the length it should have, one a line; with LOGs, also a line "FAIL:
      PATH: not named" for each that no LOG names on a line of its own as "INPUT: listing of GOT
      bytes, not WANT" (INPUT its input's path as DIR gives it, line breaks and all; the numbers
      with commas, as hextext-tree writes them), and exits 1 if there is one.
  hosts_tree.py list DIR
      Prints the inputs under DIR, each ending in a NUL: the set of
      find DIR -type f ! -name '*.txt' -print0.
  hosts_tree.py jobs DIR N
      Reads names on stdin, each ending in a NUL, in the order a recipe hands them out N to a
      job, and prints the number of each job given a file that must fail (under DIR), one a line.

The same N, S and --ro give the same tree, so a check needs nothing but the arguments of its make.

With LONG_LISTED=1 in the environment, the file whose name is too long for hextext is expected
listed, as hextext-tree lists it today, and never done by its check: its listing, rewritten each
run, is left out of exact and must be exact for check, and no message but the check's names it.
"""
import argparse
import os
import random
import re
import sys

BLOCK = 256 * 1024
# Under DIR, so that the whole path is over hextext's 256 bytes whatever DIR is.
TOO_LONG = os.path.join(b"long-" + b"d" * 200, b"n" * 100 + b"\\t.bin")
# Listings that cannot be made: a directory stands where each goes. Backslashes that echo under
# sh would take for a line break, a tab and one backslash.
BLOCKED = [b"blocked.bin", b"with space/C:\\new\\table", b"plain/deeper/tab\\there",
           b"-dash/two\\\\slashes"]
FAILING = {TOO_LONG: "Name too long.", **{b: "Unable to create output file." for b in BLOCKED}}
# What hextext-tree --check says of each.
WHY = {TOO_LONG: "name too long for hextext", **{b: "listing is not a regular file" for b in BLOCKED}}
# What it may say of a file not done: the end of each of its lines.
CHECK_LINE = re.compile(rb": (no listing|listing is not a regular file|listing of [0-9,]+ bytes, "
                        rb"not [0-9,]+|listing older than the file|name too long for hextext)\n")
LONG_LISTED = os.environ.get("LONG_LISTED") == "1"
READ_ONLY = [b"ro/ro plain", b"ro/ro C:\\new\\table", b"ro/tab\\tand\\\\"]
FOLDERS = [b"", b"plain", b"with space", b"-dash", b"not-utf8-\xff\xfe", b"line\nbreak",
           b"plain/deeper/still deeper"]


def name_of(rng, i):
    kind = rng.randrange(6)
    if kind == 0:
        return b"file %d.dat" % i
    if kind == 1:
        return b"-%d" % i
    if kind == 2:
        return b"bytes-\xff\xc3(%d" % i
    if kind == 3:
        return b"line\nbreak %d" % i
    return b"f%05d.bin" % i


def size_of(rng, i):
    # The block's edges first, then a few large files, then mostly small ones.
    edges = [BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK, 2 * BLOCK + 3]
    if i < len(edges):
        return edges[i]
    if i < 12:
        return BLOCK + rng.randint(-4096, 4096)
    if i < 16:
        return rng.randint(1 << 20, 4 << 20)
    if rng.random() < 0.05:
        return 0
    return rng.randint(1, 4096)


def tree(count, seed, read_only=False):
    """(path under DIR, bytes) of every input, the failing ones included."""
    rng = random.Random(seed)
    files = [(TOO_LONG, b"x")] + [(b, b"blocked") for b in BLOCKED]
    if read_only:
        files += [(r, b"read-only %d" % i) for i, r in enumerate(READ_ONLY)]
    for i in range(count - len(files)):
        folder = FOLDERS[rng.randrange(len(FOLDERS))]
        files.append((os.path.join(folder, name_of(rng, i)), rng.randbytes(size_of(rng, i))))
    return files


def listing(data):
    return (data.hex(" ") + " ").encode() if data else b""


def make(top, count, seed, read_only):
    os.mkdir(top)
    for rel, data in tree(count, seed, read_only):
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    # Where the listing would go, a directory.
    for b in BLOCKED:
        os.mkdir(os.path.join(top, b + b".txt"))


def check(top, count, seed, read_only, transfer, named_only, logs):
    faults = []
    expected = {}
    for rel, data in tree(count, seed, read_only):
        expected[rel] = data
    failing = {rel: (FAILING[rel], WHY[rel]) for rel in FAILING
               if not (transfer and rel in BLOCKED)}
    if read_only:
        failing.update({r: (None, "no listing") for r in READ_ONLY})
    lines = []
    for log in logs:
        with open(log, "rb") as f:
            lines += f.read().splitlines()
    listed = 0
    for rel, data in expected.items():
        path = os.path.join(top, rel)
        shown = os.fsdecode(rel).encode("unicode_escape").decode()
        try:
            with open(path, "rb") as f:
                if f.read() != data:
                    faults.append(f"{shown}: the input was changed")
        except OSError as e:
            faults.append(f"{shown}: the input is gone ({e.strerror})")
        if rel in failing:
            message, why = failing[rel]
            if rel == TOO_LONG and LONG_LISTED:
                message = None
                try:
                    with open(path + b".txt", "rb") as f:
                        if f.read() != listing(data):
                            faults.append(f"{shown}: its listing differs")
                except OSError:
                    faults.append(f"{shown}: hextext-tree did not list it, as it did before")
            elif rel in BLOCKED:
                if not os.path.isdir(path + b".txt"):
                    faults.append(f"{shown}: the directory where its listing would go is gone")
            elif os.path.lexists(path + b".txt"):
                faults.append(f"{shown}: has a listing, yet it must fail")
            if message and not any(rel in line and (named_only or message.encode() in line)
                                   for line in lines):
                faults.append(f"{shown}: no log line names it with '{message}'")
            if not any(line.endswith(b"/" + rel + b": " + why.encode()) for line in lines):
                faults.append(f"{shown}: no log line ends with its path and '{why}'")
            continue
        try:
            with open(path + b".txt", "rb") as f:
                got = f.read()
        except OSError:
            faults.append(f"{shown}: no listing")
            continue
        want = listing(data)
        if got != want:
            faults.append(f"{shown}: listing of {len(got)} bytes, not the {len(want)} expected "
                          "(cut short or wrong)" if len(got) != len(want) else
                          f"{shown}: listing differs")
        else:
            listed += 1
    known = set(expected) | {rel + b".txt" for rel in expected}
    for folder, dirs, files in os.walk(top):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), top)
            if rel not in known:
                faults.append(f"{os.fsdecode(rel)!r}: left in the tree, not an input or listing")
        for name in dirs:
            rel = os.path.relpath(os.path.join(folder, name), top)
            if rel[:-4] in failing and os.listdir(os.path.join(folder, name)):
                faults.append(f"{os.fsdecode(rel)!r}: something was written into it")
    for fault in faults:
        print(f"FAIL: {fault}")
    print(f"{listed} listings exact, {len(failing)} inputs that must fail, {len(faults)} faults")
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("action", choices=["make", "check", "left", "exact", "short", "list", "jobs"])
    parser.add_argument("dir")
    parser.add_argument("logs", nargs="*")
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--named-only", action="store_true")
    parser.add_argument("--ro", action="store_true")
    parser.add_argument("--transfer", action="store_true")
    args = parser.parse_intermixed_args()
    top = os.fsencode(args.dir)
    if args.action == "make":
        make(top, args.files, args.seed, args.ro)
        return 0
    if args.action == "check":
        return check(top, args.files, args.seed, args.ro, args.transfer, args.named_only,
                     args.logs)
    if args.action == "left":
        logs = b"".join(open(log, "rb").read() for log in args.logs)
        lines = len(CHECK_LINE.findall(logs))
        left = unnamed = 0
        for rel, data in tree(args.files, args.seed, args.ro):
            try:
                with open(os.path.join(top, rel) + b".txt", "rb") as f:
                    if f.read() == listing(data) and not (rel == TOO_LONG and LONG_LISTED):
                        continue
            except OSError:
                pass
            left += 1
            if args.logs and not re.search(b"/" + re.escape(rel) + CHECK_LINE.pattern, logs):
                unnamed += 1
                print(f"FAIL: {os.fsdecode(rel)!r}: not named")
        if args.logs and lines != left:
            unnamed += 1
            print(f"FAIL: {lines} lines of the check for {left} inputs not done")
        print(left)
        return 1 if unnamed else 0
    if args.action == "exact":
        for rel, data in tree(args.files, args.seed, args.ro):
            if rel == TOO_LONG and LONG_LISTED:
                continue
            path = os.path.join(top, rel) + b".txt"
            try:
                with open(path, "rb") as f:
                    if f.read() == listing(data):
                        print(path.hex(), os.stat(path).st_mtime_ns)
            except OSError:
                pass
        return 0
    if args.action == "short":
        # A name may hold line breaks, so a line is looked for between two of them, not in the
        # log split at each.
        logs = b"".join(b"\n" + open(log, "rb").read() + b"\n" for log in args.logs)
        unnamed = 0
        for rel, data in tree(args.files, args.seed, args.ro):
            path = os.path.join(top, rel)
            if not os.path.isfile(path + b".txt"):
                continue
            got, want = os.stat(path + b".txt").st_size, 3 * len(data)
            if got == want:
                continue
            print((path + b".txt").hex(), got, want)
            line = path + b": listing of %s bytes, not %s" % (format(got, ",").encode(),
                                                                 format(want, ",").encode())
            if args.logs and b"\n" + line + b"\n" not in logs:
                unnamed += 1
                print(f"FAIL: {os.fsdecode(path)!r}: not named")
        return 1 if unnamed else 0
    if args.action == "jobs":
        per_job = int(args.logs[0])
        failing = {os.path.join(top, rel) for rel in FAILING}
        names = sys.stdin.buffer.read().split(b"\0")
        for job in sorted({i // per_job for i, name in enumerate(names) if name in failing}):
            print(job)
        return 0
    for folder, dirs, files in sorted(os.walk(top)):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(b".txt"):
                sys.stdout.buffer.write(os.path.join(folder, name) + b"\0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
