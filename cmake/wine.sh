#!/bin/sh
# Runs a Windows program under wine in a prefix of its own: wine.sh PREFIX PROGRAM [ARGS...].
# The first run creates the prefix (a few seconds); runs started in parallel by ctest wait for
# it instead of each setting up a half-made one.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
# wineserver keeps its socket directory under $TMPDIR, and leaves it there: in the build directory
# it goes away with the rest.
export TMPDIR="$prefix.tmp"
mkdir -p "$TMPDIR"
# No Mono or Gecko: wine would offer to download them, which a console program never needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Console programs need no display; with one, wine might open a window for a crash report.
unset DISPLAY WAYLAND_DISPLAY
wine=${HEXTEXT_WINE:-/usr/lib/wine/wine64}
# wine writes the prefix's registry only when its server exits, so a file of our own marks it done.
if [ ! -f "$prefix/.made" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.made" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
      # Until the server that set the prefix up has gone: a program started while it shuts down
      # can fail with no word.
      "$(dirname "$wine")/wineserver" -w
      touch "$prefix/.made"
    fi
  ) 9>"$prefix.lock"
fi
# Debian's wineserver wrapper starts the server with -p0: the moment the last program of the prefix
# exits, the server signals its shutdown, and a program started in the seconds its own processes
# take to go down can die at once, with no word and no output (a test case between two others, one
# run of many in a script). With a persistence of its own the server outlives such gaps, and
# still goes by itself, 10 s after the last program. If a server is running already this does
# nothing.
"$(dirname "$wine")/wineserver" -p10 >/dev/null 2>&1 || true

# Under load, about one wine process in a few thousand dies as it ends, after the Windows program
# has returned: glibc's ld.so, running the Linux side's exit, finds its list of loaded libraries
# half changed ("Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion ... failed!")
# and exits with 127, or, on a machine loaded far past its cores, the process is killed (SIGKILL,
# 137) while it goes down. The program's own result is lost, so a GoogleTest run that ends in
# either way is run once more, said so on its output, when and only when its complete report shows
# every test it ran passed. As rarely, wine exits at its start, before the program has run: Linux
# puts the heap of wine64 (not position independent, at 0x7d000000) anywhere in the 1 GiB above
# it, and where that covers 0x7ffe0000, wine cannot map the page Windows programs find the
# system's shared data at ("failed to map the shared user data", an error WINEDEBUG=-all keeps
# quiet). It exits with 1 in a twentieth of a second: no report and not a word on either output,
# where every GoogleTest run prints its first line at once. A test case (ctest runs each with its
# --gtest_filter) that ends so, whatever its status, is run once more too. In both the second
# run's status is the verdict. Anything else, a test that failed included, and every run that is
# no test case pass through untouched.
run=$(mktemp "$TMPDIR/run-XXXXXX")
trap 'rm -f "$run" "$run.json" "$run.out" "$run.err"' EXIT
# GoogleTest writes its report before the process exits; a program that is no test ignores it.
export GTEST_OUTPUT="json:Z:$run.json"
case " $* " in *" --gtest_filter="*) test_case=1 ;; esac
# wine's messages go to a file, shown after the run: the signature is read from it. So does a test
# case's output, which every GoogleTest run begins with its first line: a file, not a pipe, which
# wine's helper processes could hold open for seconds after the run.
status=0
if [ -n "${test_case:-}" ]; then
  "$wine" "$@" >"$run.out" 2>"$run.err" || status=$?
  cat "$run.out"
else
  "$wine" "$@" 2>"$run.err" || status=$?
fi
cat "$run.err" >&2
case $status in
  127) grep -q "Inconsistency detected by ld.so: dl-fini.c: .*_dl_fini: Assertion" "$run.err" &&
    ending="wine's ld.so failed" ;;
  137) ending="the process was killed" ;;
esac
if [ -n "${ending:-}" ] && grep -qs '^  "failures": 0,' "$run.json" &&
  [ "$(tail -n 1 "$run.json" | tr -d '\r')" = "}" ]; then
  echo "wine.sh: every test passed, then $ending as the process ended (status $status):" \
    "run once more"
elif [ -n "${test_case:-}" ] && [ ! -s "$run.json" ] && [ ! -s "$run.out" ] && [ ! -s "$run.err" ]
then
  echo "wine.sh: the program never started (status $status, no report, no output): run once more"
else
  exit "$status"
fi
rm -f "$run.json"
status=0
"$wine" "$@" || status=$?
exit "$status"
