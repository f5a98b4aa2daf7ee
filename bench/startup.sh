#!/usr/bin/env bash
# What linking costs at start-up: builds of hextext linked in different ways, each run on a 2-byte
# file, timed side by side. Each round times every build (hyperfine, RUNS runs) in a fresh random
# order; a build's time is its median over ROUNDS rounds, shown as a ratio to the first build's.
# Peak RSS is GNU time's, the median of five runs, on the 2-byte file and on a 64 MiB one.
#
# Usage: bench/startup.sh NAME=BINARY...   (the first is the reference)
# e.g.   bench/startup.sh static=build/release/hextext libc=build/link-libc/hextext
# Needs hyperfine and GNU time.
set -euo pipefail
rounds=${ROUNDS:-15}
runs=${RUNS:-300}
names=() binaries=()
for arg in "$@"; do
  names+=("${arg%%=*}")
  binaries+=("$(realpath "${arg#*=}")")
done
((${#names[@]})) || { echo "usage: $0 NAME=BINARY..." >&2; exit 2; }

work=$(mktemp -d /dev/shm/hextext-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'hi' >"$work/two"
head -c $((64 << 20)) /dev/urandom >"$work/in64"

for ((round = 0; round < rounds; round++)); do
  for i in $(shuf -e "${!names[@]}"); do
    hyperfine --style none --warmup 20 --runs "$runs" -N --export-json "$work/run.json" \
      "${binaries[$i]} $work/two" >/dev/null 2>&1
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
      "$work/run.json" >>"$work/${names[$i]}.times"
  done
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_rss() {  # KiB
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$1" "$2" 2>&1 >/dev/null; done | sort -n | sed -n 3p
}
reference=$(median "$work/${names[0]}.times")
printf '| build | start, us | / %s | peak RSS, 2 bytes | peak RSS, 64 MiB |\n|---|---|---|---|---|\n' \
  "${names[0]}"
for i in "${!names[@]}"; do
  time=$(median "$work/${names[$i]}.times")
  awk -v n="${names[$i]}" -v t="$time" -v r="$reference" -v small="$(peak_rss "${binaries[$i]}" "$work/two")" \
    -v large="$(peak_rss "${binaries[$i]}" "$work/in64")" \
    'BEGIN { printf "| %s | %.0f | %.3f | %d KiB | %d KiB |\n", n, t * 1e6, t / r, small, large }'
done
