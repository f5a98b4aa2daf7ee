#!/usr/bin/env bash
# The vector kernels' speed on paper where none can be measured here (their tests run under
# emulation): llvm-mca's cycles per input byte for the inner loops of the scalar kernel, of the
# architecture's vector kernel and of a loop that does nothing but that kernel's stores of the 48
# chars of 16 bytes (constant registers stored as the kernel stores its cells: the floor that the
# stores alone set), compiled as the architecture's cross preset compiles them, on each CPU model
# named. These are a scheduling model's estimates, not measurements.
# Usage: bench/mca.sh [--arch arm64|ppc64el|s390x|riscv64] [MCPU...]
#   --arch defaults to arm64; the models to neoverse-n1 apple-a14 cortex-a55 ampere1 there,
#   pwr9 pwr10 on ppc64el, z13 z14 z15 arch14 (LLVM 14's name for the z16) on s390x, sifive-x280
#   (VLEN 512) and sifive-p670 (VLEN 128) on riscv64, where LLVM 21 (forky) adds sifive-x390
#   (VLEN 1024), sifive-p470 and sifive-p870 (VLEN 128). RISC-V's two V kernels take a vector
#   register of bytes a pass (rvv) or a group of two (rvv_segment), whatever the vector length,
#   and their stores alone are bench/mca/rvv_store.cpp; they need GCC 14 and LLVM 19 or later
#   (Debian 13, through tools/in-chroot.sh).
# Needs the architecture's cross compiler and llvm (llvm-mca). LLVM_MCA names another llvm-mca
# command (words split on spaces, the loop given on its standard input), e.g. one in a chroot.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=arm64
if [ "${1:-}" = --arch ]; then
  arch=$2
  shift 2
fi
read -ra mca <<<"${LLVM_MCA:-llvm-mca}"
iterations=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Per architecture: the compiler, its flags as the preset's release build passes them, llvm-mca's
# triple, the default models, the vector kernel (name, source, function, the flags of its own
# file, how many store instructions one 16-byte step makes) and the store-only loop's header,
# constant register and stores of one step.
case $arch in
  arm64)
    cxx=aarch64-linux-gnu-g++ flags=(-fPIE) triple=aarch64-linux-gnu
    models=(neoverse-n1 apple-a14 cortex-a55 ampere1)
    vector=(neon src/cells/arm/neon.cpp encode_neon "" 1)
    store=("<arm_neon.h>" "const uint8x16_t v = vdupq_n_u8(1);"
      "vst3q_u8(reinterpret_cast<unsigned char*>(out), {{v, v, v}});")
    ;;
  ppc64el)
    cxx=powerpc64le-linux-gnu-g++ flags=() triple=powerpc64le-linux-gnu
    models=(pwr9 pwr10)
    vector=(vsx src/cells/power/vsx.cpp encode_vsx "" 3)
    # Stored as the kernel stores, halves swapped, so that GCC adds no swap of its own.
    store=("<altivec.h>" "const auto v = vec_splats(1ULL);"
      "for (int g = 0; g < 3; ++g) vec_xst(vec_reve(v), 16 * g, (unsigned long long*)out);")
    ;;
  s390x)
    cxx=s390x-linux-gnu-g++ flags=() triple=s390x-linux-gnu
    models=(z13 z14 z15 arch14)
    vector=(zvector src/cells/s390x/zvector.cpp encode_zvector "-march=z13 -mzvector" 3)
    store=("<vecintrin.h>" "const auto v = vec_splats((unsigned char)1);"
      "for (int g = 0; g < 3; ++g) vec_xst(v, 16 * g, (unsigned char*)out);")
    ;;
  riscv64)
    cxx=riscv64-linux-gnu-g++ flags=(-fPIE) triple=riscv64-linux-gnu
    models=(sifive-x280 sifive-x390 sifive-p470 sifive-p670 sifive-p870 spacemit-x60)
    vector=(rvv src/cells/riscv/rvv.cpp encode_rvv -march=rv64gcv -)
    ;;
  *)
    echo "bench/mca.sh: no kernels known for $arch" >&2
    exit 2
    ;;
esac

# Each failure to look ends the run with a line that says so: llvm-mca that cannot be run, or a
# model it lacks, would otherwise leave the table empty or, since llvm-mca times an unknown
# -mcpu on its generic model with only a warning, fill it with another CPU's figures.
fail() {
  echo "bench/mca.sh: $*" >&2
  exit 1
}
version=$("${mca[@]}" --version 2>&1) ||
  fail "no llvm-mca: '${mca[*]} --version' failed ($(tail -n 1 <<<"$version")); install llvm or name one in LLVM_MCA"
version=$(grep -m1 'LLVM version' <<<"$version") ||
  fail "'${mca[*]}' is not llvm-mca: its --version names no LLVM version"
llvm="'${mca[*]}' (${version#"${version%%[! ]*}"})"
# -mcpu=help lists the models, then the features, and fails for want of input.
help=$("${mca[@]}" -mtriple="$triple" -mcpu=help </dev/null 2>&1 || true)
known=$(awk '/^Available CPUs/ { cpus = 1; next } /^Available/ { cpus = 0 } cpus' <<<"$help")
grep -q '^  ' <<<"$known" || fail "$llvm lists no models for $triple: $(head -n 1 <<<"$help")"
has() { grep -q "^  $1 " <<<"$known"; }
if (($#)); then
  for cpu; do
    has "$cpu" || fail "$llvm has no model $cpu for $triple"
  done
  models=("$@")
else
  # The default models this LLVM has: LLVM 19 has the X280, the P670 and the X60 of RISC-V's.
  left_out=()
  for i in "${!models[@]}"; do
    if ! has "${models[i]}"; then
      left_out+=("${models[i]}")
      unset "models[i]"
    fi
  done
  ((${#models[@]})) || fail "$llvm has none of the models ${left_out[*]}: nothing to time"
  ((${#left_out[@]} == 0)) || echo "bench/mca.sh: $llvm has no ${left_out[*]}: left out" >&2
fi

# The vector length of each RISC-V model, in bits.
vlen() {
  case $1 in
    sifive-x280) echo 512 ;;
    sifive-x390) echo 1024 ;;
    sifive-p470 | sifive-p670 | sifive-p870) echo 128 ;;
    spacemit-x60) echo 256 ;;
    *) echo "bench/mca.sh: the vector length of $1 is not known" >&2; exit 2 ;;
  esac
}

# The store-only loop, shaped as a kernel: 16 bytes a step.
[ "$arch" = riscv64 ] || cat >"$work/store_only.cpp" <<EOF
#include ${store[0]}
#include <cstddef>
void store_only(const unsigned char* in, std::size_t n, char* out) {
  ${store[1]}
  for (; n >= 16; n -= 16, in += 16, out += 48) { ${store[2]} }
}
EOF

# The loop of the function whose mangled name holds $2, in the assembly $1: of the runs from a
# label down to a branch back to it with no such branch inside, the longest (the main loop, where
# GCC unrolled one and left a remainder loop beside it). Directives and labels are left out.
loop() {
  awk -v fn="$2" '
    $0 ~ "^_Z[A-Za-z0-9_]*" fn "[A-Za-z0-9_]*:$" { inside = 1; n = 0; next }
    inside && /^\t\.size/ { inside = 0 }
    inside {
      line[++n] = $0
      if ($0 ~ /^\.L[A-Za-z0-9_]+:/) { label = $0; sub(/:.*/, "", label); at[label] = n }
      target = $NF; sub(/.*,/, "", target)
      if (target in at) { ++loops; from[loops] = at[target] + 1; to[loops] = n }
    }
    END {
      for (l = 1; l <= loops; ++l) {
        innermost = 1
        for (m = 1; m <= loops; ++m) if (m != l && to[m] >= from[l] && to[m] < to[l]) innermost = 0
        if (innermost && to[l] - from[l] > last - first) { first = from[l]; last = to[l] }
      }
      if (!last) exit 1
      # A RISC-V loop that sets no vector type of its own runs under the one set last above it,
      # which llvm-mca is told in its own comments: it would otherwise assume the widest, LMUL 8.
      for (i = 1; i < first; ++i) if (line[i] ~ /^\tvset/) vtype = line[i]
      for (i = first; i <= last; ++i) if (line[i] ~ /^\tvset/) vtype = ""
      if (vtype != "") {
        parts = split(vtype, field, ",")
        for (f = 1; f <= parts; ++f) {
          if (field[f] ~ /^e[0-9]+$/) print "# LLVM-MCA-RISCV-SEW " toupper(field[f])
          if (field[f] ~ /^mf?[0-9]+$/) print "# LLVM-MCA-RISCV-LMUL " toupper(field[f])
        }
      }
      for (i = first; i <= last; ++i) if (line[i] !~ /^\t?\./ && line[i] !~ /^\.L/) print line[i]
    }' "$1"
}

# Store instructions in a loop: st1-st4, stp, str*, stb, sth, stxvd2x, vst, mvi ... (not pfd).
stores() { grep -cE '^\s*(st[a-z0-9]*|vst[a-z]*|mvi)\s' "$1" || true; }

# kernel, source, function, own flags, store instructions per step ("-": the loop is counted by
# its passes, not its stores), bytes per step. The scalar kernel's pass stores two groups of
# words, 16 bytes' cells on a 64-bit target, in as many store instructions as the compiler pairs.
kernels=("scalar|src/cells/scalar.cpp|encode_scalar||-|16"
  "${vector[0]}|${vector[1]}|${vector[2]}|${vector[3]}|${vector[4]}|16"
  "store_only|$work/store_only.cpp|store_only|${vector[3]}|${vector[4]}|16")
# RISC-V has two V kernels, each chosen on the cores it suits (src/cells/riscv/table.cpp). A pass
# of rvv.cpp takes one vector register of input bytes, VLEN / 8, one of rvv_segment.cpp a group
# of two, VLEN / 4; the stores alone one LMUL-8 group of output chars, VLEN bytes: VLEN / 3
# bytes' cells.
if [ "$arch" = riscv64 ]; then
  kernels=("${kernels[0]}"
    "rvv|src/cells/riscv/rvv.cpp|encode_rvv|-march=rv64gcv|-|VLEN/8"
    "rvv_segment|src/cells/riscv/rvv_segment.cpp|encode_rvv_segment|-march=rv64gcv|-|VLEN/4"
    "store_only|bench/mca/rvv_store.cpp|store_cells|-march=rv64gcv|-|VLEN/3")
fi
# The vector kernels: all but the first and the last.
vectors=()
for k in "${kernels[@]:1:${#kernels[@]}-2}"; do vectors+=("${k%%|*}"); done
for k in "${kernels[@]}"; do
  IFS='|' read -r name source function own per_step step_bytes <<<"$k"
  read -ra own <<<"$own"
  "$cxx" -std=c++20 -O3 -DNDEBUG "${flags[@]}" "${own[@]}" -Isrc -S -o "$work/$name.s" "$source"
  loop "$work/$name.s" "$function" >"$work/$name.loop" || {
    echo "no loop found in $function" >&2
    exit 1
  }
  if [ "$per_step" = - ]; then
    echo "$step_bytes" >"$work/$name.bytes"
    continue
  fi
  # A pass of an unrolled loop takes several steps.
  n=$(stores "$work/$name.loop")
  if ((n == 0 || n % per_step)); then
    echo "the loop of $function has $n stores, not a multiple of $per_step" >&2
    exit 1
  fi
  echo $((n / per_step * step_bytes)) >"$work/$name.bytes"
done

echo "$("$cxx" --version | head -1); $version"
echo "llvm-mca -mtriple=$triple -mcpu=MCPU -iterations=$iterations LOOP"
echo
header="| -mcpu | scalar"
for v in "${vectors[@]}"; do header+=" | $v"; done
header+=" | stores alone"
for v in "${vectors[@]}"; do header+=" | scalar / $v"; done
for v in "${vectors[@]}"; do header+=" | $v / stores alone"; done
echo "$header |"
echo "$header |" | sed 's/[^|]\+/---/g'
ratio() {
  if [ -z "$1" ] || [ -z "$2" ]; then echo n/a; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'
}
for cpu in "${models[@]}"; do
  row="| $cpu"
  declare -A per_byte=()
  for k in "${kernels[@]}"; do
    IFS='|' read -r name _ <<<"$k"
    # Empty where the model has no timing for an instruction of the loop (LLVM 21's X60 has
    # none for V): "n/a".
    cycles=$("${mca[@]}" -mtriple="$triple" -mcpu="$cpu" -iterations=$iterations \
      <"$work/$name.loop" 2>/dev/null | awk '/^Total Cycles:/ { print $3 }' || true)
    if [ -z "$cycles" ]; then
      per_byte[$name]=
      row+=" | n/a"
      continue
    fi
    bytes=$(cat "$work/$name.bytes")
    case $bytes in
      VLEN/8) bytes=$(($(vlen "$cpu") / 8)) ;;
      VLEN/4) bytes=$(($(vlen "$cpu") / 4)) ;;
      VLEN/3) bytes=$(awk -v b="$(vlen "$cpu")" 'BEGIN { print b / 3 }') ;;
    esac
    per_byte[$name]=$(awk -v c="$cycles" -v n="$iterations" -v b="$bytes" 'BEGIN { print c / (n * b) }')
    row+=" | $(printf '%.3f' "${per_byte[$name]}")"
  done
  for v in "${vectors[@]}"; do row+=" | $(ratio "${per_byte[scalar]}" "${per_byte[$v]}")"; done
  for v in "${vectors[@]}"; do row+=" | $(ratio "${per_byte[$v]}" "${per_byte[store_only]}")"; done
  echo "$row |"
done
echo
echo "cycles per input byte; the loops:"
for k in "${kernels[@]}"; do
  IFS='|' read -r name _ <<<"$k"
  echo "$name, $(cat "$work/$name.bytes") input bytes a pass:"
  sed 's/^/    /' "$work/$name.loop"
done
