#!/usr/bin/env bash
# The kernels' speed on paper, since none can be measured under emulation: llvm-mca's cycles per
# input byte for the inner loop of the scalar and the vector kernel, compiled as the cross preset
# compiles them, on each CPU model named. These are a scheduling model's estimates, not
# measurements.
#   bench/mca.sh [MCPU...]        AArch64, NEON (by default neoverse-n1, apple-a14, cortex-a55,
#                                 ampere1); needs g++-aarch64-linux-gnu and llvm (llvm-mca)
#   ARCH=riscv64 bench/mca.sh     RISC-V, the V kernel, and beside it the store limit: a loop that
#                                 only stores each cell's 3 chars (bench/mca/rvv_store.cpp). The
#                                 models with V are sifive-x280 (VLEN 512) and sifive-p670 (VLEN
#                                 128), from LLVM 19; needs g++-riscv64-linux-gnu 14 or later and
#                                 llvm-mca 19 or later (Debian 13: tools/in-chroot.sh).
# LLVM=llvm-mca-19 names the llvm-mca to run.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${ARCH:-arm64}
mca=${LLVM:-llvm-mca}
cpus=("$@")
iterations=1000
case $arch in
  arm64)
    cxx=aarch64-linux-gnu-g++ triple=aarch64-linux-gnu vector=NEON
    ((${#cpus[@]})) || cpus=(neoverse-n1 apple-a14 cortex-a55 ampere1)
    # kernel, source, function, extra flags, input bytes that one pass of its loop takes
    kernels=("scalar src/cells/scalar.cpp encode_scalar - 1" "vector src/cells/neon.cpp encode_neon - 16")
    ;;
  riscv64)
    cxx=riscv64-linux-gnu-g++ triple=riscv64-linux-gnu vector=V
    ((${#cpus[@]})) || cpus=(sifive-x280 sifive-p670)
    # A V loop's pass takes one vector register of input bytes, VLEN / 8; the store loop one
    # LMUL-8 group of output chars, 8 registers, VLEN bytes: VLEN / 3 bytes' cells.
    kernels=("scalar src/cells/scalar.cpp encode_scalar - 1"
      "vector src/cells/rvv.cpp encode_rvv -march=rv64gcv VLEN/8"
      "store bench/mca/rvv_store.cpp store_cells -march=rv64gcv VLEN/3")
    ;;
  *) echo "bench/mca.sh: no such ARCH: $arch (arm64, riscv64)" >&2; exit 2 ;;
esac
# The vector length of each RISC-V model, in bits.
vlen() {
  case $1 in
    sifive-x280) echo 512 ;;
    sifive-p670) echo 128 ;;
    *) echo "bench/mca.sh: the vector length of $1 is not known" >&2; exit 2 ;;
  esac
}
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
      # The branch target is the last operand: after a comma on RISC-V (bne a1,zero,.L3).
      target = $NF; sub(/.*,/, "", target)
      if ($1 ~ /^(b[a-z.]*|cbn?z|tbn?z|j[a-z]*)$/ && (target in at)) { first = at[target] + 1; last = n }
    }
    END {
      if (!last) exit 1
      for (i = first; i <= last; ++i) if (line[i] !~ /^\t?\./) print line[i]
    }' "$1"
}

for k in "${kernels[@]}"; do
  read -r name source function flags _ <<<"$k"
  [ "$flags" != - ] || flags=
  # The cross preset's release flags, position-independent for the static PIE.
  # shellcheck disable=SC2086
  "$cxx" -std=c++20 -O3 -DNDEBUG -fPIE -Isrc $flags -S -o "$work/$name.s" "$source"
  loop "$work/$name.s" "$function" >"$work/$name.loop" || {
    echo "no loop found in $function" >&2
    exit 1
  }
done

echo "$("$cxx" --version | head -1); $("$mca" --version | grep -m1 'LLVM version')"
echo "$mca -mtriple=$triple -mcpu=MCPU -iterations=$iterations LOOP"
echo
if [ "$arch" = arm64 ]; then
  echo "| -mcpu | scalar | $vector | scalar / $vector |"
  echo "|---|---|---|---|"
else
  echo "| -mcpu | VLEN | scalar | $vector | store limit | scalar / $vector | $vector / store limit |"
  echo "|---|---|---|---|---|---|---|"
fi
for cpu in "${cpus[@]}"; do
  row="| $cpu"
  bits=
  [ "$arch" = arm64 ] || { bits=$(vlen "$cpu"); row+=" | $bits"; }
  declare -A per_byte=()
  for k in "${kernels[@]}"; do
    read -r name _ _ _ bytes <<<"$k"
    case $bytes in
      VLEN/8) bytes=$((bits / 8)) ;;
      VLEN/3) bytes=$(awk -v b="$bits" 'BEGIN { print b / 3 }') ;;
    esac
    cycles=$("$mca" -mtriple=$triple -mcpu="$cpu" -iterations=$iterations \
      "$work/$name.loop" | awk '/^Total Cycles:/ { print $3 }')
    per_byte[$name]=$(awk -v c="$cycles" -v n="$iterations" -v b="$bytes" 'BEGIN { print c / (n * b) }')
    row+=" | $(printf '%.3f' "${per_byte[$name]}")"
  done
  row+=" | $(awk -v s="${per_byte[scalar]}" -v v="${per_byte[vector]}" 'BEGIN { printf "%.1f", s / v }')x"
  [ "$arch" = arm64 ] ||
    row+=" | $(awk -v v="${per_byte[vector]}" -v s="${per_byte[store]}" 'BEGIN { printf "%.1f", v / s }')x"
  echo "$row |"
done
echo
echo "cycles per input byte; the loops:"
for k in "${kernels[@]}"; do
  read -r name _ _ _ bytes <<<"$k"
  echo "$name, $bytes input bytes a pass:"
  sed 's/^/    /' "$work/$name.loop"
done
