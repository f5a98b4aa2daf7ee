#!/usr/bin/env bash
# The Windows build against real faults that wine maps from Linux: a full device, a failing read,
# links, a FIFO. A Windows program cannot make these under wine (its symbolic
# links are not made, /dev/full has no Windows name), so the files are laid out from here and
# hextext.exe is run through wine on them.
# Usage: tests/wine_faults.sh HEXTEXT_EXE RUNNER [RUNNER ARGS...]
set -euo pipefail
exe=$(realpath "$1")
shift
runner=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME EXPECTED_STATUS EXPECTED_MESSAGE: runs hextext.exe ARG in $dir and compares.
check() {
  local name=$1 status=$2 message=$3 got
  set +e
  (cd "$dir" && "${runner[@]}" "$exe" "$arg" >"$work/$name.out" 2>"$work/$name.err")
  got=$?
  set -e
  if [ "$got" != "$status" ] || [ "$(cat "$work/$name.out")" != "$message" ] ||
    [ -s "$work/$name.err" ]; then
    echo "$name: exit $got, stdout '$(cat "$work/$name.out")', stderr '$(cat "$work/$name.err")'"
    echo "$name: wanted exit $status, stdout '$message', nothing on stderr"
    failures=$((failures + 1))
  fi
}

fresh() {
  dir="$work/$1"
  mkdir "$dir"
}

# ENOSPC reaches the program as ERROR_DISK_FULL.
fresh disk_full
printf z >"$dir/in"
ln -s /dev/full "$dir/in.txt"
arg=in check disk_full 1 "Unable to write output file."

# /proc/self/mem (wine's own) fails every read at offset 0 with EIO.
fresh read_error
ln -s /proc/self/mem "$dir/mem"
arg=mem check read_error 1 "Unable to read input file."
[ ! -s "$dir/mem.txt" ] || { echo "read_error: mem.txt is not empty"; failures=$((failures + 1)); }

# A symbolic link from the output back to the input: refused, the input untouched.
fresh symlinked_output
printf 'keep me' >"$dir/in"
ln -s in "$dir/in.txt"
arg=in check symlinked_output 1 "Unable to create output file."
[ "$(cat "$dir/in")" = "keep me" ] || { echo "symlinked_output: the input changed"; failures=$((failures + 1)); }

fresh dangling_input
ln -s nowhere "$dir/in"
arg=in check dangling_input 1 "Input file not found."
[ ! -e "$dir/in.txt" ] || { echo "dangling_input: in.txt was created"; failures=$((failures + 1)); }

# Not here: a FIFO whose reader leaves. wine 8 keeps retrying the write instead of returning the
# EPIPE as an error, so the program would wait forever; a named pipe whose reader leaves is tested
# in hextext_test (CliPipe.ReaderLeavesEarly) instead.

# A FIFO as the input streams to its end.
fresh fifo_input
mkfifo "$dir/in"
head -c 300000 /dev/urandom >"$work/fifo_bytes"
# Bounded: if the program never opens the FIFO, the writer must not wait forever.
timeout 60 cat "$work/fifo_bytes" >"$dir/in" &
arg=in check fifo_input 0 ""
wait
python3 - "$work/fifo_bytes" "$dir/in.txt" <<'PY' || { echo "fifo_input: wrong listing"; failures=$((failures + 1)); }
import sys
data, listing = (open(path, "rb").read() for path in sys.argv[1:])
sys.exit(listing != "".join(f"{b:02x} " for b in data).encode())
PY

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "every fault reported as on Linux"
