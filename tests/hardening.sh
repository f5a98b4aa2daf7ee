#!/usr/bin/env bash
# The hardening of a program with its own start (src/start/), read from its own headers, notes and
# relocations, since hardening-check reads only dynamic symbols and cannot judge a static program:
# a position-independent executable without an interpreter or any shared library, relocations
# that are all relative (the only kind the start applies), made read-only (RELRO) and bound at
# load, a stack that is not executable, the architecture's control-flow marks, and no
# initialisers, which the start does not run. Then that a smashed stack really stops a program
# built with that start, by SIGABRT, that the relocated data is really made read-only, and that
# the program linked with its relocations packed (RELR; PACKED, or - where the linker cannot)
# lists a file as the other does.
# Usage: tests/hardening.sh READELF PROCESSOR HEXTEXT STACK_SMASH START_CALLS PACKED [EMULATOR...]
set -euo pipefail
readelf=$1 processor=$2 hextext=$3 smash=$4 calls=$5 packed=$6
shift 6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() {  # has WHAT PATTERN TEXT
  grep -Eq -- "$2" <<<"$3" || fail "$1"
}

header=$("$readelf" -hW "$hextext")
segments=$("$readelf" -lW "$hextext")
dynamic=$("$readelf" -dW "$hextext")
notes=$("$readelf" -nW "$hextext")
relocations=$("$readelf" -rW "$hextext")
sections=$("$readelf" -SW "$hextext")

has "not a position-independent executable" 'Type:[[:space:]]+DYN' "$header"
grep -q 'INTERP' <<<"$segments" && fail "has an interpreter"
grep -q '(NEEDED)' <<<"$dynamic" && fail "needs a shared library"
has "no PT_GNU_RELRO" '^[[:space:]]*GNU_RELRO' "$segments"
has "not bound at load (DF_BIND_NOW)" '\(FLAGS\)[[:space:]]+BIND_NOW' "$dynamic"
# GNU readelf says "Flags: NOW PIE", LLVM's "NOW PIE".
has "not bound at load (DF_1_NOW)" '\(FLAGS_1\)[[:space:]]+(Flags: )?NOW' "$dynamic"
stack=$(grep -E '^[[:space:]]*GNU_STACK' <<<"$segments") || fail "no PT_GNU_STACK"
grep -Eq 'RWE|[[:space:]]E[[:space:]]' <<<"$stack" && fail "executable stack: $stack"
# Every relocation line (an offset, then its info) names a relative type, or none: a slot the
# linker reserved and then found no use for (LoongArch's leaves some), which the start skips.
if grep -E '^[0-9a-f]{8,} ' <<<"$relocations" | grep -Ev '_(RELATIVE|NONE) '; then
  fail "relocations other than relative ones"
fi
# Every relocated word lies where the start makes read-only: a table of pointers that the
# compiler left in writable data (GCC does so for a constexpr std::array) could be redirected by a
# stray write for the rest of the run. The one exception is known and not the program's: the
# RISC-V linker script of binutils 2.40 (Debian 12's) puts .got past the end of RELRO, for every
# program it links; binutils 2.44 (Debian 13's) puts it inside.
read -r relro_start relro_size < <(awk '$1 == "GNU_RELRO" { print $3, $6 }' <<<"$segments")
read -r got_start got_size < <(awk '$2 == ".got" { print "0x" $4, "0x" $6 }
  $3 == ".got" { print "0x" $5, "0x" $7 }' <<<"$sections") || true
while read -r offset; do
  ((0x$offset >= relro_start && 0x$offset < relro_start + relro_size)) && continue
  if [ "$processor" = riscv64 ] && [ -n "$got_start" ] && ((got_start >= relro_start + relro_size &&
    0x$offset >= got_start && 0x$offset < got_start + got_size)); then
    echo "note: the GOT's word at 0x$offset is past RELRO, where this linker puts RISC-V's GOT"
    continue
  fi
  fail "a relocated word at 0x$offset, outside the read-only relocated data"
done < <(grep -E '^[0-9a-f]{8,} ' <<<"$relocations" | grep -v '_NONE ' | awk '{ print $1 }')
grep -Eq '\.(preinit_array|init_array|ctors)[[:space:]]' <<<"$sections" &&
  fail "initialisers that the start would not run"
case $processor in
  x86_64 | i?86) has "no CET marks (IBT, SHSTK)" 'x86 feature: IBT, SHSTK' "$notes" ;;
  aarch64) has "no BTI and PAC marks" 'AArch64 feature: BTI, PAC' "$notes" ;;
esac

# A smashed stack: SIGABRT, which a shell reports as 128 + 6, with the start's own line.
"$@" "$smash" || fail "the start does not run a program to its end: status $?"
set +e
err=$("$@" "$smash" overrun 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 134 ] || fail "a smashed stack ended with status $status, not SIGABRT"
# qemu-user adds a line of its own about the signal.
grep -qx 'hextext: stack smashing detected: stopped' <<<"$err" || fail "a smashed stack said: $err"
if [ $# -eq 0 ]; then
  # Byte for byte where nothing adds to it: the line and its newline, no more, no less.
  expected=$'hextext: stack smashing detected: stopped\n'
  said=$({ "$smash" overrun 2>&1 >/dev/null || true; } | od -An -c | tr -d ' \n')
  [ "$said" = "$(printf %s "$expected" | od -An -c | tr -d ' \n')" ] ||
    fail "a smashed stack did not say its one line exactly: $said"
fi
# With an empty environment the auxiliary vector, and the guard from its AT_RANDOM, is still found.
env -i "$@" "$smash" || fail "with an empty environment the start failed: status $?"
env -i "$@" "$smash" guard | grep -Eq '^00[0-9a-f]+$' || fail "with an empty environment no guard"

# The guard the checks compare with: the kernel's random bytes, fresh in each process, the first in
# memory zero.
first=$("$@" "$smash" guard) || fail "the guard could not be read: status $?"
second=$("$@" "$smash" guard) || fail "the guard could not be read: status $?"
grep -Eq '^00[0-9a-f]+$' <<<"$first" || fail "the guard's first byte is not zero: $first"
grep -Eq '^0+$' <<<"$first" && fail "the guard is zero"
[ "$first" != "$second" ] || fail "the same guard in two processes: $first"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# SIGABRT ignored or blocked by whoever started it, both inherited across exec, still ends a
# smashed stack by SIGABRT; where no emulator stands between the signal and the program.
if [ $# -eq 0 ]; then
  set +e
  (trap '' ABRT && exec "$smash" overrun 2>/dev/null)
  status=$?
  python3 -c 'import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGABRT])
os.execv(sys.argv[1], sys.argv[1:])' "$smash" overrun 2>/dev/null
  blocked=$?
  set -e
  [ "$status" -eq 134 ] || fail "with SIGABRT ignored a smashed stack ended with status $status"
  [ "$blocked" -eq 134 ] || fail "with SIGABRT blocked a smashed stack ended with status $blocked"
fi
# The start's C library functions, in a program of their own. Its files past 4 GiB are sparse:
# a soft limit on file sizes (tools/mutate.py's) is lifted for it.
mkdir "$work/calls"
(ulimit -S -f "$(ulimit -H -f)" && exec "$@" "$calls" "$work/calls") ||
  fail "the start's C library functions: $? failures"
printf 'hi' >"$work/in"
# The relocated data made read-only, where strace can watch the program itself.
if [ $# -eq 0 ] && strace -o /dev/null true 2>/dev/null; then
  # strace pads a short call (a 32-bit address) to its column before the result.
  strace -o "$work/trace" -e trace=mprotect "$hextext" "$work/in"
  grep -Eq 'PROT_READ\) += 0' "$work/trace" || fail "no mprotect of the relocated data"
  # Also with an empty environment, where the auxiliary vector follows argv's null at once.
  env -i "$(command -v strace)" -o "$work/trace" -e trace=mprotect "$hextext" "$work/in"
  grep -Eq 'PROT_READ\) += 0' "$work/trace" ||
    fail "no mprotect of the relocated data with an empty environment"
fi
if [ "$packed" != - ]; then
  grep -q 'RELR' <<<"$("$readelf" -dW "$packed")" || fail "the packed program has no RELR"
  head -c 300 /dev/urandom >"$work/in"
  "$@" "$hextext" "$work/in" && mv "$work/in.txt" "$work/expected"
  "$@" "$packed" "$work/in" || fail "the packed program failed: status $?"
  cmp -s "$work/in.txt" "$work/expected" || fail "the packed program listed another thing"
fi

[ "$failures" -eq 0 ] || exit 1
echo "hardening as expected: PIE, full RELRO, immediate binding, no executable stack, canary trips"
