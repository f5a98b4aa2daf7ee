#!/usr/bin/env bash
# Times whole runs of hextext side by side with the baselines and peers in one run, and prints a
# table of ratios. Speeds are only ever compared as ratios within one run: the machine is shared.
#
# Usage: bench/compare.sh [BUILD_DIR] [EXT4_DIR]
#   BUILD_DIR  a release build (default build/release)
#   EXT4_DIR   a directory on a disk file system (default /tmp)
#   HEXTEXT    (environment) the program measured, if not BUILD_DIR's
# Needs hyperfine, GNU time, basenc, xxd and od; uses about 5 GiB of /dev/shm.
set -euo pipefail
build=$(realpath "${1:-build/release}")
disk_dir=${2:-/tmp}
runs=${RUNS:-10}
hextext=$(realpath "${HEXTEXT:-$build/hextext}")
bench=$build/bench

shm=$(mktemp -d /dev/shm/hextext-bench-XXXXXX)
disk=$(mktemp -d "$disk_dir/hextext-bench-XXXXXX")
trap 'rm -rf "$shm" "$disk"' EXIT
mib() { echo $(($1 << 20)); }

head -c "$(mib 256)" /dev/urandom >"$shm/in256"
head -c "$(mib 64)" /dev/urandom >"$shm/in64"
cp "$shm/in256" "$disk/in256"
mkdir "$shm/null" && cp "$shm/in256" "$shm/null/in256" && ln -s /dev/null "$shm/null/in256.txt"
printf 'hi' >"$shm/two"
sync

time_runs() {  # time_runs NAME [RUNS] -n LABEL CMD ...: hyperfine into NAME.json
  local name=$1 n=$runs
  shift
  if [[ $1 != -* ]]; then n=$1; shift; fi
  hyperfine --style none --warmup 2 --runs "$n" --export-json "$shm/$name.json" "$@" >/dev/null
}

out256=$((3 * $(mib 256)))
time_runs tmpfs -N -n hextext "$hextext $shm/in256" \
  -n write_only "$bench/write_only $shm/out $out256"
rm -f "$shm/out" "$shm/in256.txt"
time_runs ext4 -N -n hextext "$hextext $disk/in256" \
  -n write_only "$bench/write_only $disk/out $out256"
rm -f "$disk/out" "$disk/in256.txt"
# Short runs, so more of them: a read of 256 MiB from tmpfs varies by a third from run to run.
time_runs encoder $((3 * runs)) -N -n hextext "$hextext $shm/null/in256" -n read_only "$bench/read_only $shm/in256"
time_runs peers -n hextext "$hextext $shm/in64" \
  -n basenc "basenc --base16 -w0 $shm/in64 >$shm/basenc.out" \
  -n xxd "xxd -p $shm/in64 >$shm/xxd.out" \
  -n od "od -An -v -tx1 $shm/in64 >$shm/od.out" \
  -n stdio_baseline "$bench/stdio_baseline $shm/in64" \
  -n write_only "$bench/write_only $shm/out64 $((3 * $(mib 64)))"
rm -f "$shm"/*.out "$shm/in64.txt" "$shm/out64"
time_runs startup -n hextext "for i in \$(seq 300); do $hextext $shm/two; done" \
  -n stdio_baseline "for i in \$(seq 300); do $bench/stdio_baseline $shm/two; done"

head -c "$(mib 1024)" /dev/urandom >"$shm/in1024"
# The kernel's resident-set counters are per-CPU and approximate (off by a hundred KiB or so from
# run to run), so each figure is the median of five runs.
peak_rss() {
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$hextext" "$1" 2>&1; done | sort -n | sed -n 3p
}
rss64=$(peak_rss "$shm/in64")
rss1024=$(peak_rss "$shm/in1024")

python3 - "$shm" "$rss64" "$rss1024" <<'PY'
import json, sys
shm, rss64, rss1024 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def mean(name):  # the median: robust to the odd run slowed by a neighbour
    return {r["command"]: r["median"] for r in json.load(open(f"{shm}/{name}.json"))["results"]}
t, e, n, p, s = (mean(x) for x in ("tmpfs", "ext4", "encoder", "peers", "startup"))
rows = [
    ("tmpfs 256 MiB: hextext / write_only", t["hextext"] / t["write_only"], "<= 1.05"),
    ("ext4 256 MiB: hextext / write_only", e["hextext"] / e["write_only"], "<= 0.90"),
    ("output /dev/null: hextext / read_only", n["hextext"] / n["read_only"], "<= 1.5"),
    ("tmpfs 64 MiB: hextext / basenc", p["hextext"] / p["basenc"], "<= 0.75"),
    ("tmpfs 64 MiB: stdio_baseline / hextext", p["stdio_baseline"] / p["hextext"], ">= 35"),
    ("tmpfs 64 MiB: xxd -p / hextext", p["xxd"] / p["hextext"], "report"),
    ("tmpfs 64 MiB: od / hextext", p["od"] / p["hextext"], "report"),
    ("tmpfs 64 MiB: hextext / write_only (the floor)", p["hextext"] / p["write_only"], "report"),
    ("300 runs, 2 bytes: hextext / stdio_baseline", s["hextext"] / s["stdio_baseline"], "<= 1.05"),
]
print(f"| measure | ratio | target |\n|---|---|---|")
for name, ratio, target in rows:
    print(f"| {name} | {ratio:.2f} | {target} |")
print(f"| peak RSS (median of 5), 64 MiB / 1 GiB input | {rss64} KiB / {rss1024} KiB | <= 4096, within 64 |")
print()
print("median seconds:", {k: {c: round(v, 4) for c, v in d.items()} for k, d in
      zip(("tmpfs", "ext4", "encoder", "peers", "startup"), (t, e, n, p, s))})
PY
