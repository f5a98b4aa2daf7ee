#!/usr/bin/env bash
# Installs the Debian or Ubuntu packages that building and testing hextext need and this machine
# lacks, with apt-get (through sudo unless run as root); installs nothing when none is missing.
# The one list of them: the README's quick start and CI (.ci/run) both install from it.
#
# Usage: tools/install-deps.sh [--list] [GROUP...]
#   build    the compiler, CMake and Ninja: hextext alone (the program preset)
#   test     GoogleTest, Google Benchmark and what the tests run: the release and dev workflows
#   lint     clang-format and clang-tidy: the tidy workflow and the format check
#   fuzz     clang and its libFuzzer runtime: the fuzz workflow
#   cross    cross compilers, qemu-user and GoogleTest's sources: the arm64 ... riscv64 workflows
#   windows  MinGW-w64, GoogleTest's sources and wine: the windows workflow
#   wasm     clang for WebAssembly, wasi-libc, Node, npm and Chromium: the wasm workflow
#   package  the package workflow and its checks
#   hosts    GNU parallel, sshd, rsync, sshfs, Slurm and munge: the tests of the recipes for many
#            hosts
#   all      every group: what .ci/run runs
# With no group: build and test, what the quick start needs. --list prints the packages and
# installs nothing.
set -euo pipefail

declare -A groups
groups[build]="cmake ninja-build g++"
# libgmock-dev: Debian's GoogleTest CMake package names GoogleMock's files too. libsimde-dev: the
# x86 kernels' tests on a CPU without their instruction sets. python3 writes the load test's random
# files; xxd runs the README's recipes; strace injects the faults (those tests are skipped without
# it).
groups[test]="libgtest-dev libgmock-dev libbenchmark-dev libsimde-dev python3 xxd strace"
groups[lint]="clang-format clang-tidy"
groups[fuzz]="clang libclang-rt-14-dev"
# One cross compiler per Debian architecture, qemu-user to run what they build, GoogleTest's
# sources to build for each.
groups[cross]="g++-aarch64-linux-gnu g++-arm-linux-gnueabi g++-arm-linux-gnueabihf g++-i686-linux-gnu
  g++-powerpc64le-linux-gnu g++-s390x-linux-gnu g++-riscv64-linux-gnu qemu-user googletest"
groups[windows]="g++-mingw-w64-x86-64-posix googletest wine64"
# The WebAssembly build: clang 14 for wasm32-wasi with wasm-ld, wasi-libc, libc++ and its
# runtime for wasm32, GoogleTest's sources; Node runs the module (this machine's Node 20 has npm
# with it, which packs and installs the npm package; Debian's own npm package would replace it);
# Debian's Chromium, headless, runs the page's tests, driven by chromedriver through selenium.
groups[wasm]="clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
  libclang-rt-14-dev-wasm32 googletest nodejs chromium chromium-driver python3-selenium"
# The release and its checks: mmdebstrap for a clean chroot, sbuild (and uidmap for its unshare
# mode) to build the .debs in it, debhelper for reprotest's builds on this machine, lintian,
# autopkgtest, reprotest with faketime and disorderfs to vary the time and the order of files,
# and locales-all for the locale it varies to; man to read the installed page, unzip for the
# Windows zip; rpm (rpmbuild, rpm2cpio), cpio and rpmlint for the RPMs, devscripts for
# hardening-check, diffoscope to show what differs between two builds of a release; and the
# WebAssembly build's compiler, libraries and Node, for the npm package and the page.
groups[package]="mmdebstrap sbuild uidmap debhelper lintian autopkgtest reprotest faketime disorderfs
  locales-all man-db unzip rpm rpm2cpio cpio rpmlint devscripts diffoscope-minimal
  clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  nodejs"
# The recipes for many hosts, tested on network namespaces (iproute2): GNU parallel, each host's
# sshd, rsync for parallel's transfers, sshfs for a network file system; Slurm's controller, node
# daemon and commands, and munge, which vouches for who sent each of their messages; strace, with
# which the tests hold a stale host's worker where they kill it, and a Slurm task as it runs.
groups[hosts]="parallel openssh-server openssh-client rsync sshfs iproute2 slurmctld slurmd slurm-client
  munge strace"
order=(build test lint fuzz cross windows wasm package hosts)

list=false
chosen=()
for arg in "$@"; do
  case $arg in
    --list) list=true ;;
    all) chosen+=("${order[@]}") ;;
    *)
      if [[ -z ${groups[$arg]+set} ]]; then
        echo "install-deps.sh: no group '$arg' (one of: ${order[*]} all)" >&2
        exit 2
      fi
      chosen+=("$arg")
      ;;
  esac
done
((${#chosen[@]})) || chosen=(build test)

declare -A seen
packages=()
for group in "${chosen[@]}"; do
  for p in ${groups[$group]}; do
    [[ -n ${seen[$p]+set} ]] || packages+=("$p")
    seen[$p]=1
  done
done
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# Installed means installed: dpkg -s also succeeds for a package removed but for its
# configuration files.
missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps.sh: nothing to install"
  exit 0
fi

echo "installing: ${missing[*]}"
as_root=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: installing needs root, and there is no sudo: run it as root" >&2
    exit 1
  fi
  as_root=(sudo)
fi
# No service starts: openssh-server's would listen on every address of the machine, and the tests
# start their own sshds where they need them. Debian's way is a policy-rc.d that forbids it (status
# 101), here only for this install and only where the machine has none of its own.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# tools/install-deps.sh: no service starts while it installs.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
