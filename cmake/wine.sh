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
exec "$wine" "$@"
