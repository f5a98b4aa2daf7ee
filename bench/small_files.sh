#!/usr/bin/env bash
# Many small files against the floor of starting a process, in one run, for one build of hextext
# or several side by side:
#  1. the start: each hextext on a 2-byte file against a program that only exits
#     (bench/exit_only: no C library, no start files), one that makes hextext's system calls for
#     the file and nothing else (bench/calls_only, on x86-64), an empty static-PIE C program and
#     the per-byte stdio converter, through bench/startup.sh (hyperfine rounds in random order,
#     medians, ratios to exit_only), on one core;
#  2. files a second over trees of small files (1 to 4,096 bytes, in /dev/shm) on 1, 2, 4, 8 and
#     all cores (taskset), for the README's recipe for many files with each hextext, the recipe
#     before it (one shell a file, with the first hextext) and the floor: the README's batches of
#     names, each shell starting the exit-only program for each (`for f; do PROG "$f"; done`);
#     and the README's recipe starting bench/calls_only, which makes hextext's system calls for
#     each file and nothing else (x86-64): the kernel's part of the work.
#     Each round runs every side once in a fresh random order, the listings of the round before
#     removed first; a side's figure is its median over the rounds;
#  3. large files unchanged: the rows of bench/compare.sh that the file system and the kernel make
#     (256 MiB on tmpfs and on LARGE_DIR's file system against writing the output alone, into
#     /dev/null against reading the input alone), every build side by side, on one core.
#
# Usage: bench/small_files.sh [BUILD_DIR [NAME=HEXTEXT...]]
#   BUILD_DIR  a release build, for its bench/ programs (default build/release)
#   NAME=HEXTEXT
#              the programs measured, each under its name (default hextext=BUILD_DIR/hextext);
#              e.g. now=build/release/hextext own_start=../start/build/release/hextext
# Environment: ROUNDS, RUNS (part 1, as for startup.sh: 15 and 300); COUNTS (4000 40000: the
# trees' sizes, each COUNT or COUNT:ROUNDS), ROUNDS_FILES (3, where COUNTS gives none); CORES (1 2
# 4 8 all); BATCHES (the README's batch; a list times the floor and the recipe with each hextext at
# each); OLD (1: time the recipe before too); SUBST (1: also the README's loop with the message
# taken by `$(...)`, with the first hextext and with the exit-only program); ROUNDS_LARGE and
# RUNS_LARGE (3 and 3), LARGE_DIR (/tmp: a disk file system); PARTS (1 2 3).
# The one core of parts 1 and 3 is the last this script may use (taskset -c LIST bench/...).
# Needs hyperfine, GNU time and taskset; about 2 GiB of /dev/shm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/release}")
shift $(($# ? 1 : 0))
(($#)) || set -- "hextext=$build/hextext"
programs=() program_names=()
for arg; do
  [[ $arg == ?*=?* ]] || { echo "small_files.sh: '$arg' is not NAME=HEXTEXT" >&2; exit 2; }
  program_names+=("${arg%%=*}")
  programs+=("$(realpath "${arg#*=}")")
done
exit_only=$build/bench/exit_only
parts=${PARTS:-1 2 3}
. "$here/../tests/recipes.sh"
for program in "$exit_only" "$build/bench/empty_static" "$build/bench/stdio_baseline_static" "${programs[@]}"; do
  [ -x "$program" ] || { echo "small_files.sh: no $program (a static release build has bench/'s)" >&2; exit 2; }
done
read -ra cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
one_core=${cpus[-1]}

work=$(mktemp -d /dev/shm/hextext-small-files-XXXXXX)
trap 'rm -rf "$work"' EXIT
state() { echo "$(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"; }
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc --all) vCPUs, this run on" \
  "CPUs $(IFS=,; echo "${cpus[*]}"); $(state)"
for i in "${!programs[@]}"; do echo "${program_names[$i]}: ${programs[$i]}"; done

if [[ " $parts " == *" 1 "* ]]; then
  echo
  echo "## 1. Start on a 2-byte file, CPU $one_core (goal: hextext at most 1.15 of exit_only)"
  builds=()
  for i in "${!programs[@]}"; do builds+=("${program_names[$i]}=${programs[$i]}"); done
  # hextext's own system calls for the file without anything else, where it is built (x86-64).
  calls=()
  [ -x "$build/bench/calls_only" ] && calls=(calls_only="$build/bench/calls_only")
  taskset -c "$one_core" "$here/startup.sh" exit_only="$exit_only" "${calls[@]}" \
    empty_static_pie="$build/bench/empty_static" stdio_static_pie="$build/bench/stdio_baseline_static" \
    "${builds[@]}" | tee "$work/start.md"
  for name in "${program_names[@]}"; do
    awk -F' *[|] *' -v name="$name" '$2 == "calls_only" { calls = $4 }
      $2 == name { printf "goal: %s / exit_only %s, at most 1.15: %s\n", name, $4,
        $4 <= 1.15 ? "met" : "not met"; if (calls) printf "%s / calls_only %.3f\n", name, $4 / calls }' \
      "$work/start.md"
  done
  echo "($(state))"
fi

if [[ " $parts " == *" 2 "* ]]; then
  echo
  echo "## 2. Files a second, small files (goal: the recipe at most 1.25 of the floor, rising with the cores)"
  # The README's recipe for many files before hextext-tree took its place: a shell a batch of
  # names, hextext started for each. This part times those starts.
  recipe=$(
    cat <<'EOF'
find photos -type f ! -name '*.txt' -print0 |
  xargs -0 -n 300 -P "$(nproc)" sh -c 't=$(mktemp) && exec 3>"$t" 4<"$t" && rm "$t" || exit
    for f; do hextext "$f" >&3 || { read -r m <&4; printf "%s: %s\n" "$f" "$m"; s=1; }; done
    exit ${s:-0}' sh
EOF
  )
  batch=300
  # The README's recipe before it gave each shell a batch of names.
  old=$(
    cat <<'EOF'
find photos -type f ! -name '*.txt' -print0 |
  xargs -0 -n 1 -P "$(nproc)" sh -c 'msg=$(hextext "$1") || { echo "$1: $msg"; exit 1; }' sh
EOF
  )
  # The README's loop with hextext's message taken the plain way, a fork of the shell a file.
  subst=$(
    cat <<EOF
find photos -type f ! -name '*.txt' -print0 |
  xargs -0 -n $batch -P "\$(nproc)" sh -c 'for f; do m=\$(hextext "\$f") ||
    { printf "%s: %s\n" "\$f" "\$m"; s=1; }; done; exit \${s:-0}' sh
EOF
  )
  # Each side runs as the user would, with a "hextext" on PATH: a program measured, or the
  # exit-only program in its place.
  mkdir "$work/exit_only"
  ln -s "$exit_only" "$work/exit_only/hextext"
  if [ -x "$build/bench/calls_only" ]; then
    mkdir "$work/calls_only"
    ln -s "$build/bench/calls_only" "$work/calls_only/hextext"
  fi
  for i in "${!programs[@]}"; do
    mkdir "$work/program$i"
    ln -s "${programs[$i]}" "$work/program$i/hextext"
  done
  names=() paths=() commands=() floors=()
  side() { names+=("$1") paths+=("$2") commands+=("$3") floors+=("$4"); }
  for b in ${BATCHES:-$batch}; do
    side "floor -n $b" exit_only "find photos -type f ! -name '*.txt' -print0 |
      xargs -0 -n $b -P \"\$(nproc)\" sh -c 'for f; do hextext \"\$f\"; done' sh" "floor -n $b"
    for i in "${!programs[@]}"; do
      side "README -n $b, ${program_names[$i]}" "program$i" "${recipe/-n $batch /-n $b }" "floor -n $b"
    done
  done
  # The recipe's own cost, without hextext's: the same shells starting the exit-only program; and
  # the kernel's for the files: the recipe starting the program of hextext's system calls alone.
  side "README, exit_only" exit_only "$recipe" "floor -n $batch"
  [ -d "$work/calls_only" ] && side "README, calls_only" calls_only "$recipe" "floor -n $batch"
  if [ "${SUBST:-0}" = 1 ]; then
    side "\$(...) form, exit_only" exit_only "$subst" "floor -n $batch"
    side "\$(...) form, ${program_names[0]}" program0 "$subst" "floor -n $batch"
  fi
  if [ "${OLD:-1}" = 1 ]; then side "before (-n 1), ${program_names[0]}" program0 "$old" "floor -n $batch"; fi
  for tree_spec in ${COUNTS:-4000 40000}; do
    count=${tree_spec%%:*}
    rounds=${ROUNDS_FILES:-3}
    [[ $tree_spec == *:* ]] && rounds=${tree_spec#*:}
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
    echo "$count files, $rounds round(s):"
    echo
    echo "| cores | side | files/s | / floor | speed-up over the first cores | rounds, s |"
    echo "|---|---|---|---|---|---|"
    done_cores=" "
    for cores in ${CORES:-1 2 4 8 all}; do
      [ "$cores" = all ] && cores=${#cpus[@]}
      if ((cores > ${#cpus[@]})) || [[ $done_cores == *" $cores "* ]]; then continue; fi
      done_cores+="$cores "
      list=$(IFS=,; echo "${cpus[*]:0:cores}")
      rm -f "$work"/*.times
      started=$(state)
      for ((round = 0; round < rounds; round++)); do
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
          'BEGIN { printf "| %d | %s | %.0f | %.2f | %.2f | %s|\n", cores, name, count / t, t / f, first / t, all }' |
          tee -a "$work/table$count"
      done
      echo "| | (load: $started; $(state)) | | | | |"
    done
    # The goal, for the README's batch: every core count within 1.25 of the floor, and each more
    # cores as much faster as the floor got (within a tenth of its speed-up).
    for name in "${program_names[@]}"; do
      awk -F' *[|] *' -v side="README -n $batch, $name" -v floor="floor -n $batch" -v count="$count" '
        $3 == floor { up[$2] = $6 }
        $3 == side { ratio[$2] = $5; mine[$2] = $6; cores[++n] = $2 }
        END {
          worst = 0; rising = 1
          for (k = 1; k <= n; k++) {
            c = cores[k]; if (ratio[c] > worst) worst = ratio[c]
            if (mine[c] < 0.9 * up[c]) rising = 0
          }
          printf "goal, %d files: %s / floor at most %.2f (at most 1.25: %s); its speed-up within a tenth of the floor'"'"'s at every core count: %s\n",
            count, side, worst, worst <= 1.25 ? "met" : "not met", rising ? "yes" : "no"
        }' "$work/table$count"
    done
    rm -f "$work"/*.first
    rm -rf "$tree"
  done
fi

if [[ " $parts " == *" 3 "* ]]; then
  # The rows of bench/compare.sh that the file system and the kernel make, with every build side by
  # side: each round times every side once (hyperfine, RUNS_LARGE runs) in a fresh random order.
  large_dir=${LARGE_DIR:-/tmp}
  echo
  echo "## 3. Large files, CPU $one_core: 256 MiB on tmpfs and in $large_dir ($(findmnt -n -o FSTYPE -T "$large_dir")), each build against writing its 768 MiB alone; into /dev/null, against reading the input alone (medians of ${ROUNDS_LARGE:-3} rounds of ${RUNS_LARGE:-3} runs; the same rows of bench/compare.sh in docs/performance.md, within noise)"
  disk=$(mktemp -d "$large_dir/hextext-small-files-XXXXXX")
  trap 'rm -rf "$work" "$disk"' EXIT
  head -c $((256 << 20)) /dev/urandom >"$work/in256"
  cp "$work/in256" "$disk/in256"
  mkdir "$work/null" && cp "$work/in256" "$work/null/in256" && ln -s /dev/null "$work/null/in256.txt"
  sync
  measures=() labels=() large=()
  for where in tmpfs disk; do
    dir=$work
    [ "$where" = disk ] && dir=$disk
    for i in "${!programs[@]}"; do
      measures+=("$where") labels+=("${program_names[$i]}") large+=("${programs[$i]} $dir/in256")
    done
    measures+=("$where") labels+=(write_only) large+=("$build/bench/write_only $dir/out $((768 << 20))")
  done
  for i in "${!programs[@]}"; do
    measures+=(null) labels+=("${program_names[$i]}") large+=("${programs[$i]} $work/null/in256")
  done
  measures+=(null) labels+=(read_only) large+=("$build/bench/read_only $work/in256")
  for ((round = 0; round < ${ROUNDS_LARGE:-3}; round++)); do
    for i in $(shuf -e "${!large[@]}"); do
      taskset -c "$one_core" hyperfine --style none --warmup 1 --runs "${RUNS_LARGE:-3}" -N \
        --export-json "$work/large.json" "${large[$i]}" >/dev/null 2>&1
      python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$work/large.json" >>"$work/large$i.times"
    done
  done
  echo
  echo "| where | side | median, s | / its floor | rounds, s |"
  echo "|---|---|---|---|---|"
  for i in "${!large[@]}"; do
    sort -g "$work/large$i.times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' >"$work/large$i.median"
  done
  for i in "${!large[@]}"; do
    for j in "${!large[@]}"; do
      [ "${measures[$j]}" = "${measures[$i]}" ] && [[ ${labels[$j]} == @(write_only|read_only) ]] && floor=$j
    done
    awk -v where="${measures[$i]}" -v name="${labels[$i]}" -v t="$(cat "$work/large$i.median")" \
      -v f="$(cat "$work/large$floor.median")" -v all="$(sort -g "$work/large$i.times" | tr '\n' ' ')" \
      'BEGIN { printf "| %s | %s | %.3f | %.2f | %s|\n", where, name, t, t / f, all }'
  done
  echo "($(state))"
fi
