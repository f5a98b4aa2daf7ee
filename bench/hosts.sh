#!/usr/bin/env bash
# What running hextext-tree on other hosts adds: the README's recipes for many hosts on 4 hosts of
# 3 jobs each (network namespaces with their own sshd on this machine, tests/hosts_lib.sh) against
# the README's one-machine recipe, hextext-tree -j 12, over 20,000 small files and over 64 files
# of 16 MiB. The hosts share this machine's CPUs and disk, so this is the recipe's overhead, not its
# scaling (docs/performance.md).
#
# Usage: bench/hosts.sh [BUILD_DIR]
#   BUILD_DIR  a release build (default build/release)
# Environment:
#   ROUNDS     timed rounds, after a warm-up, each running every variant once in a random order
#              (default 3)
#   SMALL      the small files' count (default 20000); LARGE the large ones' (default 64)
#   BATCHES    the batch sizes (parallel -n) of the shared recipe over the small files
#              (default "10 100 1000")
#   WHERE      where the files are made (default TMPDIR, else /tmp): 1 GiB of inputs and 3 of
#              listings at most
#   BASE       another README (say main's: git show main:README.md >/tmp/main-README.md) whose
#              recipes for many hosts run too, as base-shared-n100 and base-transfer, to compare
#              (with its hextext-left beside photos, where it has one)
#   CHECKS     set to 1 (the default) to time the recipes' last line alone too, the check after
#              the run over every listing done: check small and check large
#   ONLY       an extended regular expression: only the variants whose names match it run (all
#              unless set; local always runs, the others are timed against it)
# Needs root, GNU parallel, openssh-server and rsync (tools/install-deps.sh hosts). The listings of
# a variant are removed before the next runs; everything goes at the end, interrupted or not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/release}")
rounds=${ROUNDS:-3}
small=${SMALL:-20000}
large=${LARGE:-64}
batches=${BATCHES:-10 100 1000}
readme=$here/../README.md
base=${BASE:+$(realpath "$BASE")}
checks=${CHECKS:-1}
[[ -x $build/hextext ]] || { echo "no release build in $build" >&2; exit 2; }
# shellcheck source=tests/hosts_lib.sh
source "$here/../tests/hosts_lib.sh"
# shellcheck source=tests/recipes.sh
source "$here/../tests/recipes.sh"
hosts_need ip nsenter unshare sshd ssh ssh-keygen parallel rsync python3
[[ -x $build/src/tree/hextext-tree ]] || { echo "no hextext-tree in $build/src/tree" >&2; exit 2; }

work=$(mktemp -d "${WHERE:-${TMPDIR:-/tmp}}/hextext-bench-hosts-XXXXXX")
trap 'hosts_down; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
hosts_up "$work" "$build/hextext" "$build/src/tree/hextext-tree"
for n in 11 12 13 14; do host_start "$n"; done
printf '3/10.77.0.%s\n' 11 12 13 14 >"$work/hosts"

recipe() { recipe_block "$readme" "$1"; }
# One folder per kind, named photos as the recipes want, in a directory of its own with the hosts.
python3 - "$work" "$small" "$large" <<'EOF'
import os, random, sys
work, small, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
for kind, count, size in (("small", small, None), ("large", large, 16 << 20)):
    for i in range(count):
        d = os.path.join(work, kind, "photos", "d%02d" % (i % 20))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d" % i), "wb") as f:
            f.write(rng.randbytes(size or rng.randint(1, 4096)))
EOF
for kind in small large; do
  cp "$work/hosts" "$work/$kind/"
  # An earlier README's recipes decided what was left with a script saved beside photos.
  if [ -n "$base" ]; then recipe_block "$base" hextext-left >"$work/$kind/hextext-left"; fi
done

# The variants: NAME KIND COMMAND. local is the README's recipe for one machine with 12 workers;
# shared-nN the recipe for a shared file system with N names a job; transfer the one without;
# -M with --controlmaster added, -noM without it.
variants=()
# shellcheck disable=SC2016 # the recipe's own words
local_block=$(recipe many | sed 's/^hextext-tree /hextext-tree -j 12 /')
shared_block=$(recipe hosts-shared)
transfer_block=$(recipe hosts-transfer)
variants+=("local small $local_block")
for n in $batches; do variants+=("shared-n$n small ${shared_block//-n 100/-n $n}"); done
variants+=("shared-n100-M small ${shared_block//--filter-hosts/--filter-hosts --controlmaster}")
variants+=("local large $local_block")
variants+=("shared-n1 large ${shared_block//-n 100/-n 1}")
variants+=("transfer large $transfer_block")
variants+=("transfer-noM large ${transfer_block//--controlmaster /}")
if [ -n "$base" ]; then
  variants+=("base-shared-n100 small $(recipe_block "$base" hosts-shared)")
  variants+=("base-transfer large $(recipe_block "$base" hosts-transfer)")
fi
if [ "$checks" = 1 ]; then
  # The check alone, with every listing there: run after a variant of the kind has listed all.
  variants+=("check small $(tail -n 1 <<<"$shared_block")")
  variants+=("check large $(tail -n 1 <<<"$transfer_block")")
fi

if [ -n "${ONLY:-}" ]; then
  kept=()
  for v in "${variants[@]}"; do
    name=${v%% *}
    [[ $name = local || $name =~ ^($ONLY)$ ]] && kept+=("$v")
  done
  variants=("${kept[@]}")
fi

# run I: variant I once, from a clean tree (the check: from a tree listed whole); its time in
# seconds.
run() {
  local name kind block start end
  read -r name kind block <<<"${variants[$1]}"
  block=${variants[$1]#"$name $kind "}
  if [ "$name" = check ]; then
    # The blocks span lines: the local variant of the kind found by its index, not by grep.
    if [ -n "$(cd "$work/$kind" && "$build/src/tree/hextext-tree" --left photos)" ]; then
      local i
      for i in "${!variants[@]}"; do
        [[ ${variants[$i]} != "local $kind "* ]] || { run "$i" >/dev/null; break; }
      done
    fi
  else
    find "$work/$kind/photos" -name '*.txt' -delete
  fi
  rm -f "$work/$kind/photos.joblog"
  sync
  start=$(date +%s.%N)
  if ! (cd "$work/$kind" && in_controller sh -c "$block") >"$work/out" 2>&1 </dev/null; then
    echo "$name failed:" >&2
    head -20 "$work/out" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f\n", end - start }'
}

echo "state before: $(cat /proc/loadavg)"
: >"$work/times"
for round in $(seq 0 "$rounds"); do
  for i in $(seq 0 $((${#variants[@]} - 1)) | shuf); do
    t=$(run "$i")
    # Round 0 warms the caches and the hosts up: not counted.
    ((round == 0)) || echo "$i $t" >>"$work/times"
  done
done
echo "state after: $(cat /proc/loadavg)"

python3 - "$work/times" "${variants[@]}" <<'EOF'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    i, t = line.split()
    times.setdefault(int(i), []).append(float(t))
names = [v.split(" ", 2)[:2] for v in sys.argv[2:]]
base = {kind: statistics.median(times[i]) for i, (name, kind) in enumerate(names) if name == "local"}
print("| files | recipe | median s | of local | rounds |")
print("|---|---|---|---|---|")
for i, (name, kind) in enumerate(names):
    m = statistics.median(times[i])
    print(f"| {kind} | {name} | {m:.2f} | {m / base[kind]:.2f} | "
          + " ".join(f"{t:.2f}" for t in times[i]) + " |")
EOF
