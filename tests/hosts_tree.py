#!/usr/bin/env python3
"""A tree of input files for the recipes that run hextext over many files, and its check.

  hosts_tree.py make DIR [--files N] [--seed S]
      Makes DIR (which must not exist): N files (3000 unless said) in nested folders, of random
      sizes (mostly small, some empty, a dozen around hextext's 256 KiB block, a few of a few MiB),
      named with spaces, line breaks, leading dashes and bytes that are not UTF-8; and two files
      that must fail: one whose path under DIR is over 256 bytes ("Name too long.") and one whose
      listing's path is a directory ("Unable to create output file."). No *.txt file is made.
  hosts_tree.py check DIR [--files N] [--seed S] [--named-only] [LOG...]
      Checks what a run over DIR left, against the tree that make DIR with the same N and S makes:
      every input is there with its bytes unchanged; every input but the two failing ones has its
      listing, exact, computed here; the two failing ones have none and each is named,
      by its path under DIR, on a line of the LOGs together with its message (with --named-only the
      path is enough: a run that fails them for another reason); DIR holds nothing else. Prints
      one line a fault and a summary; exits 0 when all holds, 1 otherwise.
  hosts_tree.py list DIR
      Prints the inputs under DIR, each ending in a NUL: the set of
      find DIR -type f ! -name '*.txt' -print0.

The same N and S give the same tree, so a check needs nothing but the arguments of its make.
"""
import argparse
import os
import random
import sys

BLOCK = 256 * 1024
# Under DIR, so that the whole path is over hextext's 256 bytes whatever DIR is.
TOO_LONG = os.path.join(b"long-" + b"d" * 200, b"n" * 100 + b".bin")
BLOCKED = b"blocked.bin"
FAILING = {TOO_LONG: "Name too long.", BLOCKED: "Unable to create output file."}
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


def tree(count, seed):
    """(path under DIR, bytes) of every input, the failing ones included."""
    rng = random.Random(seed)
    files = [(TOO_LONG, b"x"), (BLOCKED, b"blocked")]
    for i in range(count - len(files)):
        folder = FOLDERS[rng.randrange(len(FOLDERS))]
        files.append((os.path.join(folder, name_of(rng, i)), rng.randbytes(size_of(rng, i))))
    return files


def listing(data):
    return (data.hex(" ") + " ").encode() if data else b""


def make(top, count, seed):
    os.mkdir(top)
    for rel, data in tree(count, seed):
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    # Where the listing would go, a directory.
    os.mkdir(os.path.join(top, BLOCKED + b".txt"))


def check(top, count, seed, named_only, logs):
    faults = []
    expected = {}
    for rel, data in tree(count, seed):
        expected[rel] = data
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
        if rel in FAILING:
            if rel == BLOCKED:
                if not os.path.isdir(path + b".txt"):
                    faults.append(f"{shown}: the directory where its listing would go is gone")
            elif os.path.lexists(path + b".txt"):
                faults.append(f"{shown}: has a listing, yet it must fail")
            message = FAILING[rel].encode()
            if not any(rel in line and (named_only or message in line) for line in lines):
                faults.append(f"{shown}: no log line names it with '{FAILING[rel]}'")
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
            if rel == BLOCKED + b".txt" and os.listdir(os.path.join(folder, name)):
                faults.append(f"{os.fsdecode(rel)!r}: something was written into it")
    for fault in faults:
        print(f"FAIL: {fault}")
    print(f"{listed} listings exact, {len(FAILING)} inputs that must fail, {len(faults)} faults")
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("action", choices=["make", "check", "list"])
    parser.add_argument("dir")
    parser.add_argument("logs", nargs="*")
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--named-only", action="store_true")
    args = parser.parse_intermixed_args()
    top = os.fsencode(args.dir)
    if args.action == "make":
        make(top, args.files, args.seed)
        return 0
    if args.action == "check":
        return check(top, args.files, args.seed, args.named_only, args.logs)
    for folder, dirs, files in sorted(os.walk(top)):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(b".txt"):
                sys.stdout.buffer.write(os.path.join(folder, name) + b"\0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
