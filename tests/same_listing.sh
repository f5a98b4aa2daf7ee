#!/usr/bin/env bash
# The Windows (or the WebAssembly) and the Linux build must write the same listing, byte for byte:
# converts COUNT random files (0 to 1 MiB) with both and compares the two listings with each other
# and with one computed here without either.
# Usage: tests/same_listing.sh HEXTEXT_EXE LINUX_HEXTEXT COUNT RUNNER [RUNNER ARGS...]
# Exits 77 (skipped) when there is no Linux build to compare with.
set -euo pipefail
exe=$(realpath "$1")
linux=$2
count=$3
shift 3
runner=("$@")
if [ ! -x "$linux" ]; then
  echo "no Linux build at $linux: run the release workflow first"
  exit 77
fi
linux=$(realpath "$linux")
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-same-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/windows" "$work/linux"

python3 "$(dirname "$0")/random_files.py" "$work/windows" "$count" 2027
cp "$work"/windows/*.bin "$work/linux/"

# run DIR PROGRAM... NAME: converts DIR/NAME; any message or a non-zero status is a failure. The
# messages go to a file, not a pipe: wine's helper processes would hold a pipe open for seconds.
failures=0
run() {
  local dir=$1 status=0 tries=0
  shift
  # hextext says why whenever it exits with 1. An exit with 1, no word and no listing is wine's
  # loader failing to start the program (1 run in about 30 of this test under load), so that run
  # alone is tried again, twice at most, and said so.
  while :; do
    status=0
    (cd "$dir" && "$@" >"$work/messages" 2>&1) || status=$?
    if [ "$status" != 1 ] || [ -s "$work/messages" ] || [ -e "$dir/${*: -1}.txt" ] ||
      ((tries == 2)); then
      break
    fi
    tries=$((tries + 1))
    echo "$dir/${*: -1}: exit 1 with no word and no listing: the program did not start; again"
  done
  if [ "$status" != 0 ] || [ -s "$work/messages" ]; then
    echo "$dir/${*: -1}: exit $status: $(cat "$work/messages")"
    failures=$((failures + 1))
  fi
}
for input in "$work"/windows/*.bin; do
  name=$(basename "$input")
  run "$work/windows" "${runner[@]}" "$exe" "$name"
  run "$work/linux" "$linux" "$name"
  cmp -s "$work/windows/$name.txt" "$work/linux/$name.txt" ||
    { echo "$name: the listings differ"; failures=$((failures + 1)); }
done

python3 - "$work/windows" "$count" <<'PY' || failures=$((failures + 1))
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
bad = 0
for i in range(count):
    path = os.path.join(work, f"f{i:05d}.bin")
    data = open(path, "rb").read()
    if open(path + ".txt", "rb").read() != (data.hex(" ") + " " if data else "").encode():
        print(f"{path}.txt: wrong listing")
        bad += 1
sys.exit(1 if bad else 0)
PY

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "all $count listings identical from both builds"
