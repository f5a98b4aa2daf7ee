#!/usr/bin/env bash
# Under load: converts COUNT random files of random sizes (0 to 1 MiB) with JOBS runs at once and
# checks every listing and every exit status, so that nothing is lost or mixed between runs.
# A cross-built HEXTEXT runs under EMULATOR, a command such as qemu-aarch64, given after JOBS.
# Usage: tests/load.sh HEXTEXT [COUNT] [JOBS] [EMULATOR...]
set -euo pipefail
hextext=$(realpath "$1")
count=${2:-2000}
jobs=${3:-8}
shift $(($# < 3 ? $# : 3))
# TMPDIR when set, as for any temporary file: the trap below cannot run when the shell is killed
# outright (a test out of its time), and whoever sets TMPDIR removes it afterwards, as
# tools/mutate.py does with its scratch trees. Otherwise /dev/shm, memory, where there is one.
base=${TMPDIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=/tmp
work=$(mktemp -d "$base/hextext-load-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$(dirname "$0")/random_files.py" "$work" "$count" 2026

# Each run's standard output goes to its own file: any message at all is a failure.
cd "$work"
find . -name '*.bin' -print0 | xargs -0 -P "$jobs" -I{} sh -c 'f=$1; shift; "$@" "$f" >"$f.out" 2>&1 || echo "$f: exit $?" >>failures' _ {} "$@" "$hextext"

python3 - "$work" "$count" <<'PY'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
bad = []
if os.path.exists(os.path.join(work, "failures")):
    bad.append(open(os.path.join(work, "failures")).read().strip())
for i in range(count):
    path = os.path.join(work, f"f{i:05d}.bin")
    data = open(path, "rb").read()
    expected = data.hex(" ") + " " if data else ""
    if not os.path.exists(path + ".txt"):
        bad.append(f"{path}.txt: missing")
    elif open(path + ".txt").read() != expected:
        bad.append(f"{path}.txt: wrong listing")
    if os.path.getsize(path + ".out"):
        bad.append(f"{path}: printed {open(path + '.out').read()!r}")
if bad:
    print("\n".join(bad[:20]))
    print(f"{len(bad)} problems")
    sys.exit(1)
print(f"all {count} listings exact")
PY
