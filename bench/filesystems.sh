#!/usr/bin/env bash
# Times hextext on each Linux file system it is likely to meet, fresh (no listing before the run)
# and overwriting (the previous run's listing present), against a plain writer of the same number
# of bytes (bench/write_only) and against the floor: the writer plus hextext into /dev/null on
# the same file system, which is what producing the listing costs without storing it.
#
# Usage: bench/filesystems.sh [BUILD_DIR]
#   BUILD_DIR    a release build (default build/release)
# Environment:
#   PAIRS        timed rounds per file system and mode, after a warm-up (default 15)
#   MIB          the input's size in MiB (default 256; the listing is three times that)
#   FILESYSTEMS  which to measure (default "tmpfs ext4 xfs btrfs")
#   IMAGE_GIB    the images' size (default 4; more room for more VARIANTS)
#   IMAGES       where the images live while measured (default /dev/shm: memory, so the
#                device adds no noise of its own)
#   VARIANTS     other builds of hextext to time in the same rounds, as NAME=BINARY words, to
#                settle a choice by measurement
#
# Needs root (mkfs, loop mounts) and e2fsprogs, xfsprogs, btrfs-progs. One file system is mounted
# at a time and everything made is unmounted and removed on the way out, interrupted or not.
# Where mounting is not possible it says so and measures the current directory's file system.
# Each round runs hextext, the writer and hextext into /dev/null in a random order, with a sync
# before each run; the table shows medians, under the machine's state before and after: its load
# and how much free memory lies in pieces large enough for the page cache's large folios.
set -euo pipefail
build=$(realpath "${1:-build/release}")
pairs=${PAIRS:-15}
mib=${MIB:-256}
filesystems=${FILESYSTEMS:-tmpfs ext4 xfs btrfs}
images=${IMAGES:-/dev/shm}
hextext=$build/hextext
writer=$build/bench/write_only
[[ -x $hextext && -x $writer ]] || { echo "no release build in $build" >&2; exit 2; }

scratch=$(mktemp -d "$images/hextext-fs-XXXXXX")
mnt=$scratch/mnt
mkdir "$mnt"
child=
cleanup() {
  # The rounds first, and the run they are timing, so that nothing holds the mount.
  if [[ -n $child ]]; then
    pkill -TERM -P "$child" 2>/dev/null || true
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if mountpoint -q "$mnt"; then umount "$mnt" || { sleep 1; umount "$mnt"; }; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

head -c "$((mib << 20))" /dev/urandom >"$scratch/input"
results=$scratch/results
: >"$results"
# state FILE: the load and the free pages by size, where the kernel reports them.
state() { { cat /proc/loadavg /proc/buddyinfo; } >"$1" 2>/dev/null || true; }
state "$scratch/before"

# measure NAME DIR: the timed rounds in DIR, one line of medians appended to the results.
measure() {
  python3 - "$1" "$2" "$scratch/input" "$hextext" "$writer" "$pairs" "$mib" ${VARIANTS:-} \
    >>"$results" <<'PY' &
import atexit, os, random, shutil, signal, statistics, subprocess, sys, tempfile, time
name, where, source, hextext, writer, pairs, mib, *variants = sys.argv[1:]
pairs, listing = int(pairs), 3 * (int(mib) << 20)
run_dir = tempfile.mkdtemp(prefix="hextext-fs-run-", dir=where)
# The files go with the rounds, also when the script's trap stops them early, and also where
# they are not on a scratch mount.
atexit.register(shutil.rmtree, run_dir, True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
null_dir = os.path.join(run_dir, "null")
os.makedirs(null_dir)
inp, out, plain = (os.path.join(run_dir, n) for n in ("in", "in.txt", "plain.out"))
shutil.copyfile(source, inp)
# Links, not copies: the same input, and the image holds every listing at once.
os.link(inp, os.path.join(null_dir, "in"))
os.symlink("/dev/null", os.path.join(null_dir, "in.txt"))
commands = {
    "hextext": ([hextext, inp], out),
    "writer": ([writer, plain, str(listing)], plain),
    "null": ([hextext, os.path.join(null_dir, "in")], None),
}
for variant in variants:
    label, binary = variant.split("=", 1)
    variant_in = os.path.join(run_dir, "in-" + label)
    os.link(inp, variant_in)
    commands[label] = ([binary, variant_in], variant_in + ".txt")
rng = random.Random()

def timed(what, fresh):
    argv, made = commands[what]
    if fresh and made and os.path.exists(made):
        os.unlink(made)
    os.sync()
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)
    return time.perf_counter() - start

row = [name]
for mode in ("fresh", "overwrite"):
    fresh = mode == "fresh"
    times = {what: [] for what in commands}
    for round_ in range(pairs + 2):  # the first two warm up
        order = list(commands)
        rng.shuffle(order)
        for what in order:
            t = timed(what, fresh)
            if round_ >= 2:
                times[what].append(t)
    if os.path.getsize(out) != listing:
        sys.exit(f"{name}: the listing is {os.path.getsize(out)} bytes, not {listing}")
    h, w, n = (statistics.median(times[x]) for x in ("hextext", "writer", "null"))
    row += [mode, f"{h:.4f}", f"{w:.4f}", f"{n:.4f}"]
    for variant in variants:
        label = variant.split("=", 1)[0]
        v = statistics.median(times[label])
        print(f"{name} {mode} {label}: {v:.4f} s, {v / w:.2f} of the writer, "
              f"{v / (w + n):.2f} of the floor", file=sys.stderr)
print(" ".join(row))
PY
  # In the background, so that a signal reaches the trap at once rather than after the rounds.
  child=$!
  wait "$child"
  child=
}

for fs in $filesystems; do
  echo "measuring $fs" >&2
  case $fs in
    tmpfs) mount -t tmpfs -o "size=${IMAGE_GIB:-4}g" hextext-bench "$mnt" 2>/dev/null || true ;;
    *)
      image=$scratch/$fs.img
      truncate -s "${IMAGE_GIB:-4}G" "$image"
      if ! mkfs."$fs" -q "$image" >/dev/null 2>&1 && ! mkfs."$fs" "$image" >/dev/null 2>&1; then
        echo "mkfs.$fs failed or is missing: $fs skipped" >&2
        rm -f "$image"
        continue
      fi
      mount -o loop "$image" "$mnt" 2>/dev/null || true
      ;;
  esac
  if ! mountpoint -q "$mnt"; then
    echo "cannot mount $fs here (root and loop devices are needed): measuring only /dev/shm" \
      "and the current directory's file system" >&2
    if [[ -d /dev/shm && -w /dev/shm ]]; then measure "tmpfs(/dev/shm)" /dev/shm; fi
    measure "$(stat -f -c %T .)(cwd)" "$PWD"
    break
  fi
  measure "$fs" "$mnt"
  umount "$mnt"
  rm -f "$scratch/$fs.img"
done
state "$scratch/after"

python3 - "$results" "$pairs" "$mib" "$scratch/before" "$scratch/after" <<'PY'
import sys
results, pairs, mib, *states = sys.argv[1], sys.argv[2], int(sys.argv[3]), *sys.argv[4:]
print(f"{mib} MiB input, {3 * mib} MiB listing; medians of {pairs} rounds, each in random order")
print("floor = writer + hextext into /dev/null on the same file system")
for when, path in zip(("before", "after"), states):
    lines = open(path).read().splitlines()
    if not lines:
        continue
    # buddyinfo: per zone, how many free blocks of 2^order pages there are, order 0 first.
    free = {}
    for line in lines[1:]:
        for order, count in enumerate(line.split()[4:]):
            free[order] = free.get(order, 0) + (int(count) << order << 12)
    mib_from = lambda least: sum(b for order, b in free.items() if order >= least) >> 20
    print(f"{when}: load {' '.join(lines[0].split()[:3])}; free MiB in pieces of 256 KiB and more "
          f"{mib_from(6)}, 1 MiB and more {mib_from(8)}, 4 MiB {mib_from(10)}")
print()
print("| fs | mode | hextext s | writer s | /dev/null s | hextext / writer | hextext / floor |")
print("|---|---|---|---|---|---|---|")
for line in open(results):
    name, *rest = line.split()
    for i in range(0, len(rest), 4):
        mode, h, w, n = rest[i], *map(float, rest[i + 1:i + 4])
        print(f"| {name} | {mode} | {h:.3f} | {w:.3f} | {n:.3f} | {h / w:.2f} | {h / (w + n):.2f} |")
PY
