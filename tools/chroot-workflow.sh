#!/usr/bin/env bash
# Runs workflow presets inside a chroot of another Debian release, for the builds that need what
# this machine's release lacks: Debian 13's loong64 cross compiler and the qemu-user that runs its
# code (LSX is part of Debian's loong64 baseline, and qemu 7.2 stops at the first LSX instruction),
# its GCC 14 for riscv64, and the newest compilers (the gcc-14, clang-19, gcc-16 and clang-21
# presets).
#
# The chroot is the tarball named by HEXTEXT_<SUITE>_TOOLS_CHROOT (HEXTEXT_TRIXIE_TOOLS_CHROOT,
# HEXTEXT_FORKY_TOOLS_CHROOT ...) where that is set: CI makes each once per run with --make and
# every step that needs one shares it. Otherwise one is made for this run (a minute or two) and
# removed at its end. The presets run in a throwaway copy of it (tools/in-chroot.sh), several side
# by side, and each builds into build/SUITE/PRESET, so that it meets neither this machine's build of
# the same preset nor another release's.
#
# Usage: tools/chroot-workflow.sh SUITE PRESET...     e.g. trixie loong64 gcc-14 clang-19
#        tools/chroot-workflow.sh --make SUITE TARBALL
#        tools/chroot-workflow.sh --list SUITE        the packages its chroot gets
# A chroot of forky or sid is made only with HEXTEXT_ACCEPT_EXPIRED_RELEASE=1 (packaging/chroot.sh
# says why).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
usage() {
  echo "usage: tools/chroot-workflow.sh SUITE PRESET... | --make SUITE TARBALL | --list SUITE" >&2
  exit 2
}

# What every preset that runs there needs: the native build and test packages (the one list of
# them), GoogleTest's sources and qemu-user for the cross presets; then each release's own, and
# its llvm-mca for bench/mca.sh's RISC-V models (docs/performance.md), which LLVM 19 and 21 have
# and this machine's LLVM has not.
packages() {
  local list
  list=$("$root/tools/install-deps.sh" --list build test)
  list+=" googletest qemu-user"
  case $1 in
    trixie) list+=" g++-14 clang-19 llvm-19 g++-loongarch64-linux-gnu g++-riscv64-linux-gnu" ;;
    forky) list+=" g++-16 clang-21 llvm-21" ;;
  esac
  echo $list
}

# Makes TARBALL whole or not at all: a step that finds it there can take it.
make_chroot() {
  local suite=$1 tarball=$2 partial
  partial=$(mktemp "$(dirname "$tarball")/partial-XXXXXX.tar")
  if ! "$root/packaging/chroot.sh" --suite "$suite" --include "$(packages "$suite" | tr ' ' ,)" \
    "$partial"; then
    rm -f "$partial"
    return 1
  fi
  chmod 644 "$partial"
  mv "$partial" "$tarball"
}

case ${1:-} in
  --make)
    (($# == 3)) || usage
    make_chroot "$2" "$3"
    exit
    ;;
  --list)
    (($# == 2)) || usage
    packages "$2" | tr ' ' '\n'
    exit
    ;;
  -* | '') usage ;;
esac
(($# >= 2)) || usage
suite=$1
shift

var=HEXTEXT_${suite^^}_TOOLS_CHROOT
tarball=${!var:-}
if [ -n "$tarball" ]; then
  if [ ! -s "$tarball" ]; then
    echo "chroot-workflow.sh: $var names $tarball, which is not there: make it first with" \
      "tools/chroot-workflow.sh --make $suite $tarball" >&2
    exit 1
  fi
else
  mkdir -p "$root/build"
  own=$(mktemp -d "$root/build/$suite-tools-XXXXXX")
  trap 'rm -rf "$own"' EXIT
  tarball=$own/chroot.tar
  make_chroot "$suite" "$tarball"
fi

# In the chroot: one preset, its output as it comes and the time it took.
run_preset() {
  local start=$SECONDS status=0
  HEXTEXT_BUILD_SUBDIR=$suite/ cmake --workflow --preset "$1" || status=$?
  echo "::: $1 in $suite: $( ((status)) && echo FAILED || echo passed) in $((SECONDS - start)) s"
  return "$status"
}
# Several presets run side by side in one copy of the chroot, which is unpacked once for them all
# (2 GB for trixie's), each into a log of its own, shown whole once all have ended.
run_presets() {
  local preset status=0
  declare -A pid_of
  if (($# == 1)); then
    run_preset "$1"
    return
  fi
  mkdir -p "build/$suite"
  for preset; do
    run_preset "$preset" >"build/$suite/$preset.log" 2>&1 &
    pid_of[$preset]=$!
  done
  for preset; do
    wait "${pid_of[$preset]}" || status=1
  done
  for preset; do
    cat "build/$suite/$preset.log"
  done
  for preset; do
    tail -n 1 "build/$suite/$preset.log"
  done
  return "$status"
}
"$root/tools/in-chroot.sh" "$tarball" /bin/bash -c \
  "set -u; suite=$(printf %q "$suite"); $(declare -f run_preset run_presets); run_presets \"\$@\"" \
  run_presets "$@"
