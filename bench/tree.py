#!/usr/bin/env python3
"""hextext-tree against the floor of the work itself, in one run, sides in random order.

For each tree size (COUNTS, default 4000 and 40000 new listings of 1 to 4,096 random bytes, in
/dev/shm) and each number of cores (CORES, default 1 2 4 8 and all; taskset narrows the run to the
first N CPUs this script may use), every round runs each side once in a fresh random order, the
listings of the side before removed first (not timed):
  floor     bench/calls_loop N LIST: N processes started once, each making a listing's system
            calls for its share of the names, nothing else (the names found beforehand)
  tree      hextext-tree -q DIR: the walk, the done rule, the workers, their reports
  progress  hextext-tree --progress DIR, the line drawn to a file: the progress's own cost
  done      hextext-tree -q DIR over the tree with every listing done: what a rerun costs
A side's figure is its median over the rounds; tree/floor and progress/tree are the ratios the
goals are set on (at most 1.25 and 1.02), done is in microseconds a file.

Then the memory: --check over a tree of MEMORY (default 1,000,000) empty files with their
listings, 1,000 a directory, and over the same names from a list (--from), each once, the peak
resident set of the largest process (GNU time's %M, the parent here) against the tree's size.

Usage: bench/tree.py [BUILD_DIR]   (default build/release; needs its hextext-tree and
bench/calls_loop). Environment: COUNTS (each COUNT or COUNT:ROUNDS; 4000:9 40000:5), CORES,
MEMORY (0 for no memory part). Needs taskset and GNU time; the memory part about 2 GiB of
/dev/shm.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
tree = os.path.join(build, "src/tree/hextext-tree")
floor = os.path.join(build, "bench/calls_loop")
for program in (tree, floor):
    if not os.access(program, os.X_OK):
        sys.exit(f"tree.py: no {program} (a release build has it)")

cpus = sorted(os.sched_getaffinity(0))
counts = [c.split(":") for c in os.environ.get("COUNTS", "4000:9 40000:5").split()]
cores = [len(cpus) if c == "all" else int(c)
         for c in os.environ.get("CORES", "1 2 4 8 all").split()]
cores = sorted({c for c in cores if c <= len(cpus)})


def state():
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return f"{time.strftime('%H:%M:%S', time.gmtime())} UTC, load {load}"


def model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def make_tree(root, count):
    """count files of 1 to 4,096 random bytes, 100 a directory, two levels deep."""
    rng = random.Random(count)
    names = []
    for i in range(count):
        d = os.path.join(root, f"d{i // 1000:03}", f"e{i // 100 % 10}")
        os.makedirs(d, exist_ok=True)
        name = os.path.join(d, f"f{i:06}")
        with open(name, "wb") as f:
            f.write(rng.randbytes(rng.randint(1, 4096)))
        names.append(name)
    return names


def clear(names):
    for name in names:
        try:
            os.unlink(name + ".txt")
        except FileNotFoundError:
            pass


def timed(command, n, stderr=subprocess.DEVNULL):
    mask = ",".join(str(c) for c in cpus[:n])
    start = time.perf_counter()
    result = subprocess.run(["taskset", "-c", mask, *command], stdout=subprocess.DEVNULL,
                            stderr=stderr)
    took = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"tree.py: {command[0]} failed with status {result.returncode}")
    return took


print(f"{model()}, {os.cpu_count()} vCPUs, this run on CPUs {cpus[0]}-{cpus[-1]}; {state()}")
with tempfile.TemporaryDirectory(dir="/dev/shm", prefix="hextext-tree-bench-") as work:
    for count, rounds in ((int(c[0]), int(c[1]) if len(c) > 1 else 5) for c in counts):
        root = os.path.join(work, f"tree{count}")
        names = make_tree(root, count)
        names_list = os.path.join(work, f"names{count}")
        with open(names_list, "wb") as f:
            f.write(b"".join(os.fsencode(n) + b"\0" for n in names))
        progress_log = os.path.join(work, "progress")
        print(f"\n{count} files, {rounds} rounds; {state()}")
        print(f"{'cores':>5} {'floor s':>9} {'tree s':>9} {'progress s':>10} {'tree/floor':>10}"
              f" {'prog/tree':>9} {'done us/file':>12}")
        for n in cores:
            sides = {
                "floor": lambda n=n: timed([floor, str(n), names_list], n),
                "tree": lambda n=n: timed([tree, "-q", root], n),
                "progress": lambda n=n: timed([tree, "--progress", root], n,
                                              stderr=open(progress_log, "wb")),
            }
            times = {side: [] for side in [*sides, "done"]}
            for _ in range(rounds):
                order = list(sides)
                random.shuffle(order)
                for side in order:
                    clear(names)
                    times[side].append(sides[side]())
                # The tree as the last side left it, every listing done.
                times["done"].append(timed([tree, "-q", root], n))
            m = {side: statistics.median(t) for side, t in times.items()}
            print(f"{n:>5} {m['floor']:>9.4f} {m['tree']:>9.4f} {m['progress']:>10.4f}"
                  f" {m['tree'] / m['floor']:>10.2f} {m['progress'] / m['tree']:>9.3f}"
                  f" {m['done'] / count * 1e6:>12.2f}", flush=True)
        clear(names)
    memory = int(os.environ.get("MEMORY", "1000000"))
    if memory > 0:
        root = os.path.join(work, "memory")
        listing_of_empty = os.path.join(work, "empty")
        with open(listing_of_empty, "wb"):
            pass
        names = []
        for i in range(memory):
            d = os.path.join(root, f"d{i // 1000:04}")
            if i % 1000 == 0:
                os.makedirs(d)
            name = os.path.join(d, f"f{i:07}")
            os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644))
            os.close(os.open(name + ".txt", os.O_CREAT | os.O_WRONLY, 0o644))
            names.append(name)
        names_list = os.path.join(work, "names-memory")
        with open(names_list, "wb") as f:
            f.write(b"".join(os.fsencode(n) + b"\0" for n in names))
        del names
        print(f"\n--check over {memory:,} files; {state()}")
        for label, command in (("tree", [tree, "-q", "--check", root]),
                               ("list", [tree, "-q", "--check", "--from", names_list])):
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M", *command],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            took = time.perf_counter() - start
            if result.returncode != 0:
                sys.exit(f"tree.py: --check over the {label} failed: {result.stderr}")
            peak = int(result.stderr.split()[-1])
            print(f"{label:>5}: {took:.2f} s, {took / memory * 1e6:.2f} us a file, peak RSS"
                  f" {peak / 1024:.1f} MiB")
print(f"\nended {state()}")
