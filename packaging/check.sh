#!/usr/bin/env bash
# Checks what `cmake --workflow --preset package` made: lintian over every Debian package, the
# files and fields of each package, and every packaged program run on a file (each foreign one
# under its qemu-user emulator, the Windows one under wine), its listing compared with one computed
# here.
# Usage: packaging/check.sh [PACKAGE_DIR]   (default build/packages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=$(realpath "${1:-$root/build/packages}")
version=$(sed -n 's/^project(hextext VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/hextext-packages-XXXXXX")
cleanup() {
  # wine's server outlives the program by a few seconds: it goes before its prefix does.
  if [ -d "$work/wine" ]; then
    WINEPREFIX="$work/wine" TMPDIR="$work/wine.tmp" /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A file of every byte value, longer than one of the program's blocks, and its listing.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 300)' >"$work/sample"
python3 -c 'import sys; sys.stdout.write("".join("%02x " % b for b in open(sys.argv[1], "rb").read()))' \
  "$work/sample" >"$work/expected"

# run_sample NAME RUNNER... : the program converts a fresh copy of the sample and reports a
# missing input as it should.
run_sample() {
  local name=$1 dir out status before=$failures
  shift
  dir=$(mktemp -d "$work/run-XXXXXX")
  cp "$work/sample" "$dir/sample"
  if ! out=$(cd "$dir" && "$@" sample 2>&1); then
    fail "$name: the program failed on a file: $out"
  elif [ -n "$out" ]; then
    fail "$name: the program printed '$out' on success"
  elif ! cmp -s "$dir/sample.txt" "$work/expected"; then
    fail "$name: the listing differs from the expected one"
  fi
  set +e
  out=$(cd "$dir" && "$@" missing)
  status=$?
  set -e
  if [ "$status" != 1 ] || [ "$out" != "Input file not found." ]; then
    fail "$name: a missing input gave exit $status and '$out'"
  fi
  [ "$failures" != "$before" ] || echo "ok: $name converts a file"
}

# same_list NAME EXPECTED_FILE GOT_FILE
same_list() {
  if ! diff -u "$2" "$3" >"$work/diff"; then
    fail "$1: the contents are not the expected ones:"
    cat "$work/diff"
  else
    echo "ok: $1 holds what it should"
  fi
}

# Each Debian architecture: the emulator that runs its programs ("" for this machine's own) and
# what readelf says of its machine and, for 32-bit ARM, of its float ABI.
declare -A emulator=([amd64]="" [arm64]=qemu-aarch64 [armel]=qemu-arm [armhf]=qemu-arm
  [i386]=qemu-i386 [ppc64el]=qemu-ppc64le [s390x]=qemu-s390x [riscv64]=qemu-riscv64)
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]=AArch64 [armel]=ARM [armhf]=ARM
  [i386]="Intel 80386" [ppc64el]=PowerPC64 [s390x]="IBM S/390" [riscv64]=RISC-V)
declare -A abi_flag=([armel]="soft-float ABI" [armhf]="hard-float ABI")
architectures=(amd64 arm64 armel armhf i386 ppc64el s390x riscv64)

for arch in "${architectures[@]}"; do
  for artefact in "hextext_${version}_${arch}.deb" "hextext-${version}-linux-${arch}.tar.gz"; do
    [ -f "$packages/$artefact" ] || fail "missing artefact: $packages/$artefact"
  done
done
[ -f "$packages/hextext-${version}-win64.zip" ] ||
  fail "missing artefact: $packages/hextext-${version}-win64.zip"
if [ "$failures" != 0 ]; then
  echo "run 'cmake --workflow --preset package' first"
  exit 1
fi

# The tree of a Linux install, relative to its prefix.
linux_tree=(bin/hextext share/doc/hextext/README.md share/doc/hextext/changelog.gz
  share/doc/hextext/copyright share/man/man1/hextext.1.gz)

for arch in "${architectures[@]}"; do
  deb="$packages/hextext_${version}_${arch}.deb"
  name=$(basename "$deb")

  # lintian: nothing at warning level or above. Informational tags are shown, not counted.
  lintian --display-info "$deb" >"$work/lintian" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian" | sed "s/^/  lintian: /" || true
  if grep -q '^[EW]: ' "$work/lintian"; then
    fail "$name: lintian reports errors or warnings"
  else
    echo "ok: $name: lintian reports no errors or warnings"
  fi

  for field in Package=hextext Version="$version" Architecture="$arch" Section=utils \
    Priority=optional Depends= Pre-Depends=; do
    got=$(dpkg-deb --field "$deb" "${field%%=*}")
    [ "$got" = "${field#*=}" ] || fail "$name: ${field%%=*} is '$got', not '${field#*=}'"
  done
  [ -n "$(dpkg-deb --field "$deb" Description | sed -n 2p)" ] ||
    fail "$name: the Description has no long part"

  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/$arch.deb.files"
  { printf './usr/%s\n' "${linux_tree[@]}"; echo ./usr/share/lintian/overrides/hextext; } |
    sort >"$work/$arch.deb.expected"
  same_list "$name" "$work/$arch.deb.expected" "$work/$arch.deb.files"

  tree="$work/$arch.deb"
  dpkg-deb --extract "$deb" "$tree"
  header=$(readelf --file-header "$tree/usr/bin/hextext")
  got=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  [ "$got" = "${machine[$arch]}" ] || fail "$name: the binary is for '$got', not '${machine[$arch]}'"
  if [ -n "${abi_flag[$arch]:-}" ] && ! grep -q "Flags:.*${abi_flag[$arch]}" <<<"$header"; then
    fail "$name: the binary does not use the ${abi_flag[$arch]}"
  fi
  if readelf --dynamic "$tree/usr/bin/hextext" | grep -q NEEDED; then
    fail "$name: the binary needs shared libraries"
  fi
  zcat "$tree/usr/share/doc/hextext/changelog.gz" | head -n 1 | grep -q "^hextext ($version) " ||
    fail "$name: the changelog's newest entry is not $version"
  cmp -s "$tree/usr/share/doc/hextext/copyright" "$root/LICENSE" ||
    fail "$name: the copyright file is not LICENSE"
done

# Every binary is static: qemu needs no target libraries.
for arch in "${architectures[@]}"; do
  if [ -z "${emulator[$arch]}" ]; then
    run_sample "$arch package" "$work/$arch.deb/usr/bin/hextext"
  else
    run_sample "$arch package (${emulator[$arch]})" "${emulator[$arch]}" "$work/$arch.deb/usr/bin/hextext"
  fi
done

# Each tarball: the Debian package's tree under one top directory, the same files.
for arch in "${architectures[@]}"; do
  top="hextext-${version}-linux-$arch"
  tarball="$top.tar.gz"
  tar --list --gzip --file "$packages/$tarball" | grep -v '/$' | sort >"$work/$tarball.files"
  printf "$top/%s\n" "${linux_tree[@]}" | sort >"$work/$tarball.expected"
  same_list "$tarball" "$work/$tarball.expected" "$work/$tarball.files"
  mkdir "$work/$tarball"
  tar --extract --gzip --file "$packages/$tarball" --directory "$work/$tarball"
  for file in "${linux_tree[@]}"; do
    cmp -s "$work/$tarball/$top/$file" "$work/$arch.deb/usr/$file" ||
      fail "$tarball: $file differs from the Debian package's"
  done
done

# The zip: the program and its two texts in one directory.
zip="hextext-${version}-win64.zip"
top="hextext-${version}-win64"
unzip -Z1 "$packages/$zip" | grep -v '/$' | sort >"$work/zip.files"
printf "$top/%s\n" LICENSE.txt README.md hextext.exe | sort >"$work/zip.expected"
unzip -l "$packages/$zip" | sed 's/^/  /'
same_list "$zip" "$work/zip.expected" "$work/zip.files"
unzip -q "$packages/$zip" -d "$work/zip"
cmp -s "$work/zip/$top/LICENSE.txt" "$root/LICENSE" || fail "$zip: LICENSE.txt is not LICENSE"
run_sample "win64 zip (wine)" "$root/cmake/wine.sh" "$work/wine" "$work/zip/$top/hextext.exe"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
