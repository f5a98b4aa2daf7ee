#!/usr/bin/env bash
# The WebAssembly build against itself and the native program, side by side, sides in random
# order: the kernels (bench/wasm_kernels.js), hextext.wasm under Node against native hextext on
# 256 MiB in /dev/shm, and its start on a 2-byte file against Node's own empty start.
# Usage: bench/wasm.sh BUILD_WASM NATIVE_HEXTEXT [ROUNDS]
set -euo pipefail
wasm=$(realpath "$1")
native=$(realpath "$2")
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
# The npm package's launcher, given the build's module (cmake/wasi.js).
run=$here/../cmake/wasi.js
grep -m1 'model name' /proc/cpuinfo
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
node "$here/wasm_kernels.js" "$wasm/hextext-page.wasm"
work=$(mktemp -d /dev/shm/hextext-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c 256M /dev/urandom >"$work/big"
printf ab >"$work/two"
# best SIDE SECONDS...: the least of a side's times.
declare -A best
time_of() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
keep() { if [ -z "${best[$1]:-}" ] || (($(echo "$2 < ${best[$1]}" | bc))); then best[$1]=$2; fi; }
for ((r = 0; r < rounds; r++)); do
  for side in $(printf '%s\n' native wasm start empty | shuf); do
    case $side in
      native) keep native "$(cd "$work" && time_of "$native" big)" ;;
      wasm) keep wasm "$(cd "$work" && time_of node "$run" "$wasm/hextext.wasm" big)" ;;
      start) keep start "$(cd "$work" && time_of node "$run" "$wasm/hextext.wasm" two)" ;;
      empty) keep empty "$(time_of node -e '')" ;;
    esac
  done
done
for side in native wasm start empty; do echo "$side: ${best[$side]} s (best of $rounds)"; done
echo "256 MiB, Node / native: $(echo "scale=2; ${best[wasm]} / ${best[native]}" | bc)"
echo "2 bytes under Node / Node's empty start: $(echo "scale=2; ${best[start]} / ${best[empty]}" | bc)"
