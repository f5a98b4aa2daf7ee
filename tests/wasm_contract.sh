#!/bin/sh
# The end-to-end suite against the WebAssembly build: WASI starts no processes, so the native
# build's hextext_test runs, its program the module under Node (HEXTEXT_TEST_PROGRAM and
# HEXTEXT_TEST_EMULATOR, tests/cli.h), as the Windows build's suite runs its program under wine.
# The cases an emulated program cannot show (a limit on the address space, strace's faults) skip
# themselves, saying so.
# Usage: tests/wasm_contract.sh NATIVE_BUILD MODULE RUNNER [RUNNER ARGS...]
# Exits 77 (skipped) when there is no native build.
set -eu
suite=$1/tests/hextext_test
module=$(realpath "$2")
shift 2
if [ ! -x "$suite" ]; then
  echo "no native suite at $suite: run the release workflow first"
  exit 77
fi
runner=$(IFS=';' && echo "$*")
HEXTEXT_TEST_EMULATOR=$runner HEXTEXT_TEST_PROGRAM=$module exec "$suite"
