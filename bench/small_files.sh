#!/usr/bin/env bash
# Many small files against the floor of starting a process, in one run:
#  1. the start: hextext on a 2-byte file against a program that only exits (bench/exit_only: no
#     C library, no start files), an empty static-PIE C program and the per-byte stdio converter,
#     through bench/startup.sh (hyperfine rounds in random order, medians, ratios to exit_only);
#  2. files a second over trees of small files (1 to 4,096 bytes, in /dev/shm) on 1, 2, 4, 8 and
#     all cores (taskset), for the README's recipe for many files, the recipe before it (one shell
#     a file) and the floor: the README's batches of names, each shell starting the exit-only
#     program for each (`for f; do PROG "$f"; done`). Each round runs every side once in a fresh
#     random order, the listings of the round before removed first; a side's figure is its median
#     over ROUNDS_FILES rounds;
#  3. large files unchanged: bench/compare.sh with this hextext (RUNS_LARGE runs a row).
#
# Usage: bench/small_files.sh [BUILD_DIR] [HEXTEXT]
#   BUILD_DIR  a release build, for its bench/ programs (default build/release)
#   HEXTEXT    the program measured (default BUILD_DIR/hextext)
# Environment: ROUNDS, RUNS (part 1, as for startup.sh: 15 and 300), ROUNDS_FILES (3), COUNTS
# (4000 40000), CORES (1 2 4 8 all), BATCHES (the README's batch; a list times the recipe and
# the floor at each), OLD (1: time the recipe before too), PARTS (1 2 3).
# Needs hyperfine, GNU time, taskset and what bench/compare.sh needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/release}")
hextext=$(realpath "${2:-$build/hextext}")
exit_only=$build/bench/exit_only
rounds_files=${ROUNDS_FILES:-3}
parts=${PARTS:-1 2 3}
. "$here/../tests/recipes.sh"
for program in "$exit_only" "$build/bench/empty_static" "$build/bench/stdio_baseline_static"; do
  [ -x "$program" ] || { echo "small_files.sh: no $program: a static release build has it" >&2; exit 2; }
done

work=$(mktemp -d /dev/shm/hextext-small-files-XXXXXX)
trap 'rm -rf "$work"' EXIT
state() { echo "$(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"; }
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores; $(state)"
echo "hextext: $hextext"

if [[ " $parts " == *" 1 "* ]]; then
  echo
  echo "## 1. Start on a 2-byte file (goal: hextext at most 1.15 of exit_only)"
  "$here/startup.sh" exit_only="$exit_only" empty_static_pie="$build/bench/empty_static" \
    stdio_static_pie="$build/bench/stdio_baseline_static" hextext="$hextext" | tee "$work/start.md"
  awk -F' *[|] *' '$2 == "hextext" { printf "goal: hextext / exit_only %s, at most 1.15: %s\n", $4,
    $4 <= 1.15 ? "met" : "not met" }' "$work/start.md"
  echo "($(state))"
fi

if [[ " $parts " == *" 2 "* ]]; then
  echo
  echo "## 2. Files a second, small files (goal: the recipe at most 1.25 of the floor, rising with the cores)"
  recipe=$(recipe_block "$here/../README.md" many)
  batch=$(grep -o -- '-n [0-9]*' <<<"$recipe" | head -1 | cut -c4-)
  [ -n "$batch" ] || { echo "small_files.sh: no batch size (-n N) in the README's recipe" >&2; exit 2; }
  # The recipe of the README before it gave each shell a batch of names.
  old=$(
    cat <<'EOF'
find photos -type f ! -name '*.txt' -print0 |
  xargs -0 -n 1 -P "$(nproc)" sh -c 'msg=$(hextext "$1") || { echo "$1: $msg"; exit 1; }' sh
EOF
  )
  # Each side runs as the user would, with a "hextext" on PATH: the program measured, or the
  # exit-only program in its place.
  mkdir "$work/hextext" "$work/exit_only"
  ln -s "$hextext" "$work/hextext/hextext"
  ln -s "$exit_only" "$work/exit_only/hextext"
  names=() paths=() commands=() floors=()
  side() { names+=("$1") paths+=("$2") commands+=("$3") floors+=("$4"); }
  for b in ${BATCHES:-$batch}; do
    side "floor -n $b" exit_only "find photos -type f ! -name '*.txt' -print0 |
      xargs -0 -n $b -P \"\$(nproc)\" sh -c 'for f; do hextext \"\$f\"; done' sh" "floor -n $b"
    side "README -n $b" hextext "${recipe/-n $batch /-n $b }" "floor -n $b"
  done
  # The recipe's own cost, without hextext's: the same shells starting the exit-only program.
  side "README, exit_only" exit_only "$recipe" "floor -n $batch"
  if [ "${OLD:-1}" = 1 ]; then side "before (-n 1)" hextext "$old" "floor -n $batch"; fi
  # The first N of the CPUs this script may use, for N in CORES.
  read -ra cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
  for count in ${COUNTS:-4000 40000}; do
    tree=$work/tree$count
    python3 - "$tree/photos" "$count" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(count)
for i in range(count):
    folder = os.path.join(root, "d%02d" % (i % 20))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%d.bin" % i), "wb") as f:
        f.write(random.randbytes(random.randint(1, 4096)))
EOF
    echo
    echo "$count files:"
    echo
    echo "| cores | side | files/s | / floor | speed-up over the first cores | rounds, s |"
    echo "|---|---|---|---|---|---|"
    for cores in ${CORES:-1 2 4 8 all}; do
      [ "$cores" = all ] && cores=${#cpus[@]}
      ((cores <= ${#cpus[@]})) || continue
      list=$(IFS=,; echo "${cpus[*]:0:cores}")
      rm -f "$work"/*.times
      started=$(state)
      for ((round = 0; round < rounds_files; round++)); do
        for i in $(shuf -e "${!names[@]}"); do
          find "$tree/photos" -name '*.txt' -delete
          start=$EPOCHREALTIME
          (cd "$tree" && PATH="$work/${paths[$i]}:$PATH" taskset -c "$list" sh -c "${commands[$i]}") ||
            { echo "small_files.sh: '${names[$i]}' failed" >&2; exit 1; }
          echo "$start $EPOCHREALTIME" | awk '{ print $2 - $1 }' >>"$work/$i.times"
        done
      done
      for i in "${!names[@]}"; do
        sort -g "$work/$i.times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' >"$work/$i.median"
      done
      for i in "${!names[@]}"; do
        for j in "${!names[@]}"; do [ "${names[$j]}" = "${floors[$i]}" ] && floor=$j; done
        [ -e "$work/$i.first" ] || cp "$work/$i.median" "$work/$i.first"
        awk -v name="${names[$i]}" -v cores="$cores" -v count="$count" -v t="$(cat "$work/$i.median")" \
          -v f="$(cat "$work/$floor.median")" -v first="$(cat "$work/$i.first")" \
          -v all="$(sort -g "$work/$i.times" | tr '\n' ' ')" \
          'BEGIN { printf "| %d | %s | %.0f | %.2f | %.2f | %s|\n", cores, name, count / t, t / f, first / t, all }'
      done
      echo "| | (load: $started; $(state)) | | | | |"
    done
    rm -f "$work"/*.first
    rm -rf "$tree"
  done
fi

if [[ " $parts " == *" 3 "* ]]; then
  echo
  echo "## 3. Large files (bench/compare.sh, RUNS=${RUNS_LARGE:-5}; within noise of docs/performance.md's figures)"
  HEXTEXT=$hextext RUNS=${RUNS_LARGE:-5} "$here/compare.sh" "$build"
  echo "($(state))"
fi
