#!/usr/bin/env bash
# Times whole runs of hextext against the per-byte stdio converter on one random input and prints
# their ratio. Usage: bench/compare.sh [BUILD_DIR] [SIZE_MIB] [DIR]
set -euo pipefail
build=${1:-build/release}
mib=${2:-64}
dir=${3:-/dev/shm}
hextext=$(realpath "$build/hextext")
baseline=$(realpath "$build/bench/stdio_baseline")
work=$(mktemp -d "$dir/hextext-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$((mib << 20))" /dev/urandom >"$work/in"
cd "$work"
hyperfine --warmup 1 --min-runs 5 --export-json times.json \
  -n hextext "$hextext in" -n stdio-per-byte "$baseline in"
python3 - <<'PY'
import json
r = {x["command"]: x["mean"] for x in json.load(open("times.json"))["results"]}
print(f"stdio-per-byte / hextext: {r['stdio-per-byte'] / r['hextext']:.1f}x")
PY
