#!/usr/bin/env bash
# The AArch64 kernels' speed on paper, since none can be measured under emulation: llvm-mca's
# cycles per input byte for the inner loop of the scalar and the NEON kernel, compiled as the
# arm64 preset compiles them, on each CPU model named (by default neoverse-n1, apple-a14,
# cortex-a55 and ampere1). These are a scheduling model's estimates, not measurements.
# Usage: bench/mca.sh [MCPU...]
# Needs g++-aarch64-linux-gnu and llvm (llvm-mca).
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=("$@")
((${#cpus[@]})) || cpus=(neoverse-n1 apple-a14 cortex-a55 ampere1)
cxx=aarch64-linux-gnu-g++
iterations=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The loop of the function whose mangled name holds $2, in the assembly $1: from the label that
# its last backward branch goes to, down to that branch. Directives and labels are left out.
loop() {
  awk -v fn="$2" '
    $0 ~ "^_Z[A-Za-z0-9_]*" fn "[A-Za-z0-9_]*:$" { inside = 1; n = 0; next }
    inside && /^\t\.size/ { inside = 0 }
    inside {
      line[++n] = $0
      if ($0 ~ /^\.L[A-Za-z0-9_]+:/) { label = $0; sub(/:.*/, "", label); at[label] = n }
      if ($1 ~ /^(b\.?[a-z][a-z]|b|cbn?z|tbn?z)$/ && ($NF in at)) { first = at[$NF] + 1; last = n }
    }
    END {
      if (!last) exit 1
      for (i = first; i <= last; ++i) if (line[i] !~ /^\t?\./) print line[i]
    }' "$1"
}

# kernel, source, function, input bytes that one pass of its loop takes
kernels=("scalar src/cells/scalar.cpp encode_scalar 16" "neon src/cells/neon.cpp encode_neon 16")
for k in "${kernels[@]}"; do
  read -r name source function bytes <<<"$k"
  # The arm64 preset's release flags, position-independent for the static PIE.
  "$cxx" -std=c++20 -O3 -DNDEBUG -fPIE -Isrc -S -o "$work/$name.s" "$source"
  loop "$work/$name.s" "$function" >"$work/$name.loop" || {
    echo "no loop found in $function" >&2
    exit 1
  }
  echo "$bytes" >"$work/$name.bytes"
done

echo "$("$cxx" --version | head -1); $(llvm-mca --version | grep -m1 'LLVM version')"
echo "llvm-mca -mtriple=aarch64-linux-gnu -mcpu=MCPU -iterations=$iterations LOOP"
echo
echo "| -mcpu | scalar | NEON | scalar / NEON |"
echo "|---|---|---|---|"
for cpu in "${cpus[@]}"; do
  row="| $cpu"
  declare -A per_byte=()
  for k in "${kernels[@]}"; do
    read -r name _ <<<"$k"
    cycles=$(llvm-mca -mtriple=aarch64-linux-gnu -mcpu="$cpu" -iterations=$iterations \
      "$work/$name.loop" | awk '/^Total Cycles:/ { print $3 }')
    per_byte[$name]=$(awk -v c="$cycles" -v n="$iterations" -v b="$(cat "$work/$name.bytes")" \
      'BEGIN { print c / (n * b) }')
    row+=" | $(printf '%.3f' "${per_byte[$name]}")"
  done
  row+=" | $(awk -v s="${per_byte[scalar]}" -v v="${per_byte[neon]}" 'BEGIN { printf "%.1f", s / v }')x |"
  echo "$row"
done
echo
echo "cycles per input byte; the loops:"
for k in "${kernels[@]}"; do
  read -r name _ <<<"$k"
  echo "$name, $(cat "$work/$name.bytes") input bytes a pass:"
  sed 's/^/    /' "$work/$name.loop"
done
