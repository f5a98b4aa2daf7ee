#!/usr/bin/env bash
# hextext-tree.exe under wine against hextext.exe, file by file: a tree of nested directories with
# names outside ASCII, a path whose full form is past MAX_PATH, a name too long for hextext, a
# directory where a listing goes; every listing and every failure line must be what hextext.exe
# gives for that file, the status 1, a rerun must change nothing, and once the faults are gone
# the tree is done. Then a worker killed while it lists a FIFO, and an interrupt (wine turns
# SIGINT into the console's Ctrl-C).
# Usage: tests/wine_tree.sh HEXTEXT_EXE HEXTEXT_TREE_EXE RUNNER [RUNNER ARGS...]
set -euo pipefail
hextext=$(realpath "$1")
tree=$(realpath "$2")
shift 2
runner=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-wine-tree-XXXXXX")
pids=()
# A case that fails half way leaves its runs: each with the processes it started (wine, a FIFO's
# writer); the workers end with their parent.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill $(ps -o pid= --ppid "$pid") "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The listing of a file, computed here: two lowercase hex digits and a space a byte.
listing_of() { od -An -v -tx1 "$1" | tr -d ' \n' | sed 's/../& /g'; }

# Every listing's name and time, to tell a rerun that rewrote one.
times_of() { find "$1" -name '*.txt' -printf '%P %T@\n' | sort; }

run_tree() { # DIR OUT ARGS...: hextext-tree.exe ARGS in DIR, its output in OUT, its status in $got
  local dir=$1 out=$2
  shift 2
  got=0
  (cd "$dir" && "${runner[@]}" "$tree" "$@" >"$out" 2>"$out.err") || got=$?
}

# The tree, and the same tree beside it for hextext.exe. Long: the directories under it make a
# name of 250 bytes, listed though its full form is past MAX_PATH, and one past 256 bytes, which
# hextext refuses.
lay_out() {
  local top=$1/tree
  mkdir -p "$top/sub/deeper" "$top/ünï 日本/ß" "$top/done"
  printf abc >"$top/a"
  : >"$top/empty"
  head -c 70000 /dev/urandom >"$top/sub/b"
  printf 'é' >"$top/ünï 日本/ß/ø😀"
  printf 'x\0y' >"$top/sub/deeper/ö"
  mkdir "$top/sub/deeper/ö.txt"
  # A user's own text, which no file beside it makes a listing: an input.
  echo "my notes" >"$top/notes.txt"
  printf 'done' >"$top/done/d"
  listing_of "$top/done/d" >"$top/done/d.txt"
  local long=tree/l/$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})
  mkdir -p "$1/$long/$(printf 'c%.0s' {1..20})"
  long_name=$long/$(printf 'f%.0s' {1..40})
  printf 'long' >"$1/$long_name"
  printf 'longer' >"$1/$long/$(printf 'c%.0s' {1..20})/$(printf 'g%.0s' {1..40})"
}

main=$work/main
ref=$work/ref
mkdir "$main" "$ref"
lay_out "$main"
cp -a "$main/tree" "$ref/"
[ ${#long_name} -le 256 ] || fail "the long name is ${#long_name} bytes, past what hextext takes"
# The full Windows form of the long name: Z:\ and the work directory before it.
[ $((${#main} + 3 + ${#long_name})) -ge 260 ] || fail "the long name's full form is short of MAX_PATH"
# The listing already done keeps its time: hextext-tree must not touch it.
touch -d '2001-01-01' "$main/tree/done/d"
done_time=$(stat -c %Y.%y "$main/tree/done/d.txt")

# What hextext.exe says for each input, one run a file; its lines, as hextext-tree prints them.
(cd "$main" && find tree -type f ! -path tree/done/d.txt | sort) >"$work/inputs"
: >"$work/expected"
# hextext fails with a line and status 1: a run that says nothing and fails did not run (wine,
# on a busy machine, can fail to start a program), and is made once more.
reference() {
  status=0
  said=$(cd "$ref" && "${runner[@]}" "$hextext" "$windows") || status=$?
}
while IFS= read -r name; do
  windows=${name//\//\\}
  reference
  [ -n "$said" ] || [ "$status" = 0 ] || reference
  [ -n "$said" ] || [ "$status" = 0 ] || fail "hextext.exe did not run on $windows: status $status"
  [ -z "$said" ] || printf '%s: %s\n' "$windows" "$said" >>"$work/expected"
done <"$work/inputs"
sort -o "$work/expected" "$work/expected"
# Independently of both programs: the two faults, and nothing else.
printf '%s\n' 'tree\sub\deeper\ö: Unable to create output file.' \
  "${long_name%/*}"/"$(printf 'c%.0s' {1..20})/$(printf 'g%.0s' {1..40}): Name too long." |
  tr / '\\' | sort >"$work/faults"
cmp -s "$work/expected" "$work/faults" || fail "hextext.exe's lines are not the faults laid out: $(cat "$work/expected")"

check_run() { # WHAT WANTED_STATUS WANTED_LINES_FILE
  sort -o "$work/out" "$work/out"
  [ "$got" = "$2" ] || fail "$1: status $got, wanted $2"
  cmp -s "$work/out" "$3" || fail "$1: printed '$(cat "$work/out")', wanted '$(cat "$3")'"
  [ ! -s "$work/out.err" ] || fail "$1: standard error not empty: $(cat "$work/out.err")"
}

run_tree "$main" "$work/out" -j 3 tree
check_run "first run" 1 "$work/expected"
while IFS= read -r name; do
  if [ -e "$ref/$name.txt" ] && [ ! -d "$ref/$name.txt" ]; then
    cmp -s "$main/$name.txt" "$ref/$name.txt" || fail "$name.txt is not hextext.exe's listing"
    [ "$(cat "$main/$name.txt")" = "$(listing_of "$main/$name")" ] || fail "$name.txt is wrong"
  elif [ -f "$main/$name.txt" ]; then
    fail "$name.txt was made where hextext.exe makes none"
  fi
done <"$work/inputs"
[ ! -e "$main/tree/done/d.txt.txt" ] || fail "the listing d.txt was listed as an input"
[ "$(stat -c %Y.%y "$main/tree/done/d.txt")" = "$done_time" ] || fail "the done listing was rewritten"

times_of "$main" >"$work/times.before"
run_tree "$main" "$work/out" -j 2 tree
check_run "rerun" 1 "$work/expected"
times_of "$main" >"$work/times.after"
cmp -s "$work/times.before" "$work/times.after" || fail "the rerun rewrote a listing"

# The faults gone, the next run lists the file that failed and the one after lists nothing.
rmdir "$main/tree/sub/deeper/ö.txt"
rm -r "$main/${long_name%/*}/$(printf 'c%.0s' {1..20})"
run_tree "$main" "$work/out" tree
check_run "after the faults" 0 /dev/null
[ "$(cat "$main/tree/sub/deeper/ö.txt")" = "78 00 79 " ] || fail "ö.txt is wrong"
times_of "$main" >"$work/times.before"
run_tree "$main" "$work/out" tree
check_run "done tree" 0 /dev/null
times_of "$main" >"$work/times.after"
cmp -s "$work/times.before" "$work/times.after" || fail "a run over a done tree rewrote a listing"

# The Linux processes of this test's workers: wine names them by the program's Windows path, and
# they run in the test's own directory.
workers_in() {
  local dir=$1 proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$dir" ] || continue
    tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | head -n 1 | grep -q '^[A-Z]:\\.*hextext-tree\.exe' &&
      echo "${proc#/proc/}"
  done
}

# Until the worker is inside slow's conversion (its listing created, its read waiting).
wait_for() {
  local tries=0
  until [ -e "$1" ]; do
    tries=$((tries + 1))
    [ $tries -lt 600 ] || return 1
    sleep 0.1
  done
}

# A worker killed while it reads a FIFO: that file is named, the others are listed by another.
kill_dir=$work/kill
mkdir -p "$kill_dir/k"
kill_dir=$(realpath "$kill_dir")
mkfifo "$kill_dir/k/slow"
for i in 1 2 3 4 5; do printf "z$i" >"$kill_dir/k/z$i"; done
(exec 3>"$kill_dir/k/slow" && sleep 120) &
pids+=($!)
(cd "$kill_dir" && exec "${runner[@]}" "$tree" -j 1 k >"$work/kill.out" 2>"$work/kill.err") &
run=$!
pids+=($run)
if wait_for "$kill_dir/k/slow.txt"; then
  mapfile -t victims < <(workers_in "$kill_dir")
  if [ ${#victims[@]} = 1 ]; then
    kill -KILL "${victims[0]}"
    got=0
    wait $run || got=$?
    [ "$got" = 1 ] || fail "worker killed: status $got, wanted 1"
    # A status, where one is given, is one only an end from outside gives: 0 and 1 are the
    # worker's own. (wine reports the Linux side's kill as an exit, and gives none.)
    grep -Eqx 'k\\slow: its listing stopped: the worker listing it ended( with status 0x[0-9A-F]{8})?' \
      "$work/kill.out" && ! grep -Eq 'status 0x0000000[01]$' "$work/kill.out" &&
      [ "$(wc -l <"$work/kill.out")" = 1 ] || fail "worker killed: printed '$(cat "$work/kill.out")'"
    for i in 1 2 3 4 5; do
      [ "$(cat "$kill_dir/k/z$i.txt" 2>/dev/null)" = "$(listing_of "$kill_dir/k/z$i")" ] ||
        fail "worker killed: z$i was not listed after it"
    done
  else
    fail "worker killed: found ${#victims[@]} worker processes, not 1"
  fi
else
  fail "worker killed: slow's conversion never started"
fi

# Ctrl-C while a worker lists a FIFO: it finishes that file and starts no other; the run ends as
# Ctrl-C ends a console program, STATUS_CONTROL_C_EXIT, of which a shell sees the low byte.
stop_dir=$work/stop
mkdir -p "$stop_dir/k"
mkfifo "$stop_dir/k/slow"
for i in 1 2 3 4 5 6; do printf "z$i" >"$stop_dir/k/z$i"; done
exec 4<>"$stop_dir/k/slow"
# The FIFO's writer is this script alone (4>&-): the worker sees its end once the script closes it.
(cd "$stop_dir" && exec "${runner[@]}" "$tree" -j 1 --progress k >"$work/stop.out" 2>"$work/stop.err" \
  4>&-) &
run=$!
pids+=($run)
if wait_for "$stop_dir/k/slow.txt"; then
  before=$(cd "$stop_dir/k" && find . -name '*.txt' ! -name slow.txt | sort | tr '\n' ' ')
  parent=$(ps -o pid= --ppid "$run" | tr -d ' ')
  kill -INT "$parent"
  # The handler has run once the summary is due; give it a moment, then let slow end.
  sleep 1
  printf 'hello' >&4
  exec 4>&-
  got=0
  wait $run || got=$?
  [ "$got" = $((0xC000013A & 0xff)) ] || fail "interrupted: status $got, wanted 58"
  [ "$(cat "$stop_dir/k/slow.txt")" = "68 65 6c 6c 6f " ] || fail "interrupted: slow was not finished"
  after=$(cd "$stop_dir/k" && find . -name '*.txt' ! -name slow.txt | sort | tr '\n' ' ')
  [ "$before" = "$after" ] || fail "interrupted: started '$after' after the interrupt (had '$before')"
  [ ! -s "$work/stop.out" ] || fail "interrupted: printed '$(cat "$work/stop.out")'"
  tr '\r' '\n' <"$work/stop.err" | grep -q 'left (interrupted), in' ||
    fail "interrupted: no summary saying so: '$(cat "$work/stop.err")'"
else
  exec 4>&-
  fail "interrupted: slow's conversion never started"
fi

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "hextext-tree.exe lists and names each file as hextext.exe does, reruns to nothing, and stops"
