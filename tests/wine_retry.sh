#!/usr/bin/env bash
# wine.sh runs a test once more only when wine's process failed as it ended (ld.so's assertion, or
# killed) after every test had passed, or when a test case's program never started: each row runs
# wine.sh over a stand-in for wine that ends as wine can, and checks the status wine.sh gives and
# how often it started the program. No wine is needed.
# Usage: tests/wine_retry.sh WINE_SH
set -euo pipefail
wine_sh=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-retry-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
# A made prefix and a server that is "running": wine.sh sets up nothing.
touch "$work/prefix/.made"
printf '#!/bin/sh\n' >"$work/bin/wineserver"
# The stand-in: a GoogleTest run whose report has FAKE_FAILURES failures; its first FAKE_ENDINGS
# runs end as FAKE_ENDING says: ldso as wine's ld.so does, killed by SIGKILL, or with a bare 127,
# after the program's run; or before it, wine exiting without a word with 1 (never) or 0 (never0),
# or with a word of its own (word).
cat >"$work/bin/wine64" <<'FAKE'
#!/bin/sh
calls=$(($(cat "$FAKE_CALLS") + 1))
echo "$calls" >"$FAKE_CALLS"
if [ "$calls" -le "$FAKE_ENDINGS" ]; then
  case $FAKE_ENDING in
    never) exit 1 ;;
    never0) exit 0 ;;
    word)
      echo "wine: could not load kernel32.dll, status c0000135" >&2
      exit 1
      ;;
  esac
fi
echo "[==========] Running 1 test from 1 test suite."
report=${GTEST_OUTPUT#json:Z:}
case $FAKE_FAILURES in
  none) ;;
  # Cut short as by a process that dies while writing it.
  cut) printf '{\r\n  "tests": 1,\r\n  "failures": 0,\r\n' >"$report" ;;
  *) printf '{\r\n  "tests": 1,\r\n  "failures": %s,\r\n  "errors": 0,\r\n}\r\n' "$FAKE_FAILURES" \
    >"$report" ;;
esac
[ "$FAKE_FAILURES" != 0 ] || echo "[  PASSED  ] 1 test."
if [ "$calls" -le "$FAKE_ENDINGS" ]; then
  case $FAKE_ENDING in
    ldso)
      echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini:" \
        "Assertion \`ns != LM_ID_BASE || i == nloaded' failed!" >&2
      ;;
    killed) kill -KILL $$ ;;
  esac
  exit 127
fi
case $FAKE_FAILURES in 0 | none) ;; *) exit 1 ;; esac
FAKE
chmod +x "$work/bin/wineserver" "$work/bin/wine64"

failures=0
# name, failures in the report (none: no report; cut: one cut short), how many runs end and how,
# whether it runs as ctest runs a test case (case: with its --gtest_filter) or as a script runs a
# program (tool), then the status and the number of runs wanted.
while read -r name report endings ending as status runs; do
  echo 0 >"$work/calls"
  args=(test.exe)
  [ "$as" = tool ] || args+=(--gtest_filter=Suite.Case --gtest_also_run_disabled_tests)
  got=0
  FAKE_CALLS=$work/calls FAKE_FAILURES=$report FAKE_ENDINGS=$endings FAKE_ENDING=$ending \
    HEXTEXT_WINE=$work/bin/wine64 "$wine_sh" "$work/prefix" "${args[@]}" >"$work/out" 2>&1 ||
    got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$work/calls")" != "$runs" ]; then
    echo "$name: status $got after $(cat "$work/calls") runs, wanted $status after $runs:"
    cat "$work/out"
    failures=$((failures + 1))
  fi
  if [ "$runs" = 2 ] && ! grep -q "run once more" "$work/out"; then
    echo "$name: ran again without saying so"
    failures=$((failures + 1))
  fi
done <<'ROWS'
passed                    0    0 ldso   case 0   1
passed_then_ldso          0    1 ldso   case 0   2
ldso_twice                0    2 ldso   case 127 2
passed_then_killed        0    1 killed case 0   2
killed_twice              0    2 killed case 137 2
failed                    1    0 ldso   case 1   1
failed_then_ldso          1    1 ldso   case 127 1
failed_then_killed        1    1 killed case 137 1
passed_then_bare_127      0    1 bare   case 127 1
no_report_then_ldso       none 1 ldso   case 127 1
no_report_then_killed     none 1 killed case 137 1
no_report_then_bare_127   none 1 bare   case 127 1
cut_report_then_ldso      cut  1 ldso   case 127 1
never_started             0    1 never  case 0   2
never_started_twice       0    2 never  case 1   2
never_started_then_failed 1    1 never  case 1   2
never_started_status_0    0    1 never0 case 0   2
wine_said_why             0    1 word   case 1   1
tool_never_started        0    1 never  tool 1   1
ROWS

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "run again only after every test passed and the process failed as it ended, or a test case's" \
  "program never started, once"
