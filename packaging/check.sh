#!/usr/bin/env bash
# Checks what `cmake --workflow --preset package` made: SHA256SUMS against every artefact, no time
# stamp later than the release's (packaging/source_date_epoch.sh), lintian over every Debian
# package and rpmlint over every RPM, the files and fields of each, the hardening of the packaged
# programs (hardening-check), and every program run on a file (each foreign one under its
# qemu-user emulator, the Windows one under wine), its listing compared with one computed here.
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

# The architectures, from the table the build reads: Debian's name, the GNU triple, the emulator
# ("-" for this machine's own) and the RPM name ("-" for none).
declare -A triple emulator rpm_arch
architectures=()
while read -r arch row_triple row_emulator row_rpm; do
  architectures+=("$arch")
  triple[$arch]=$row_triple
  emulator[$arch]=$row_emulator
  rpm_arch[$arch]=$row_rpm
done < <(sed -n 's/^ *"\([a-z0-9]* [^"]*\)")\{0,1\}$/\1/p' "$root/packaging/architectures.cmake")
# What readelf says of each one's machine and, for 32-bit ARM, of its float ABI.
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]=AArch64 [armel]=ARM [armhf]=ARM
  [i386]="Intel 80386" [ppc64el]=PowerPC64 [s390x]="IBM S/390" [riscv64]=RISC-V)
declare -A abi_flag=([armel]="soft-float ABI" [armhf]="hard-float ABI")
[ "${#architectures[@]}" = "${#machine[@]}" ] ||
  fail "packaging/architectures.cmake lists ${#architectures[@]} architectures, this script knows ${#machine[@]}"

# run_packaged NAME ARCH BINARY: a dynamically linked binary, under its emulator with the target's
# C library where it is foreign.
run_packaged() {
  if [ "${emulator[$2]}" = - ]; then
    run_sample "$1" "$3"
  else
    run_sample "$1 (${emulator[$2]})" "${emulator[$2]}" -L "/usr/${triple[$2]}" "$3"
  fi
}

deb() { echo "hextext_${version}_$1.deb"; }
rpm_file() { echo "hextext-${version}-1.${rpm_arch[$1]}.rpm"; }
tarball() { echo "hextext-${version}-linux-$1.tar.gz"; }
zip="hextext-${version}-win64.zip"

expected=("$zip")
for arch in "${architectures[@]}"; do
  expected+=("$(deb "$arch")" "$(tarball "$arch")")
  [ "${rpm_arch[$arch]}" = - ] || expected+=("$(rpm_file "$arch")")
done
for artefact in "${expected[@]}" SHA256SUMS; do
  [ -f "$packages/$artefact" ] || fail "missing artefact: $packages/$artefact"
done
if [ "$failures" != 0 ]; then
  echo "run 'cmake --workflow --preset package' first"
  exit 1
fi

# SHA256SUMS: every artefact, nothing else, each sum right.
printf '%s\n' "${expected[@]}" | sort >"$work/sums.expected"
awk '{ print $2 }' "$packages/SHA256SUMS" | sort >"$work/sums.files"
same_list SHA256SUMS "$work/sums.expected" "$work/sums.files"
if (cd "$packages" && sha256sum --check --strict --quiet SHA256SUMS); then
  echo "ok: sha256sum --check SHA256SUMS"
else
  fail "SHA256SUMS does not check"
fi

epoch=$("$root/packaging/source_date_epoch.sh")
(cd "$packages" && python3 "$root/packaging/stamps.py" "$epoch" "${expected[@]}") ||
  fail "time stamps later than SOURCE_DATE_EPOCH $epoch"

# The tree of a Linux install, relative to its prefix.
linux_tree=(bin/hextext share/doc/hextext/README.md share/doc/hextext/changelog.gz
  share/doc/hextext/copyright share/man/man1/hextext.1.gz)
printf '/usr/%s\n' "${linux_tree[@]}" | sort >"$work/tree.expected"

# check_binary NAME FILE ARCH: built for ARCH.
check_binary() {
  local header got
  header=$(readelf --file-header "$2")
  got=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  [ "$got" = "${machine[$3]}" ] || fail "$1: the binary is for '$got', not '${machine[$3]}'"
  if [ -n "${abi_flag[$3]:-}" ] && ! grep -q "Flags:.*${abi_flag[$3]}" <<<"$header"; then
    fail "$1: the binary does not use the ${abi_flag[$3]}"
  fi
}

for arch in "${architectures[@]}"; do
  name=$(deb "$arch")
  deb="$packages/$name"

  # lintian: nothing at warning level or above. Informational tags are shown, not counted.
  lintian --display-info "$deb" >"$work/lintian" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian" | sed "s/^/  lintian: /" || true
  if grep -q '^[EW]: ' "$work/lintian"; then
    fail "$name: lintian reports errors or warnings"
  else
    echo "ok: $name: lintian reports no errors or warnings"
  fi

  tree="$work/$arch.deb"
  dpkg-deb --extract "$deb" "$tree"
  binary=$tree/usr/bin/hextext
  # Depends: libc6 from the newest GLIBC symbol version the program imports.
  newest=$(readelf --version-info --wide "$binary" | grep -o 'Name: GLIBC_[0-9.]*' |
    sed 's/.*GLIBC_//' | sort -V | tail -n 1)
  for field in Package=hextext Version="$version" Architecture="$arch" Section=utils \
    Priority=optional "Depends=libc6 (>= $newest)" Pre-Depends=; do
    got=$(dpkg-deb --field "$deb" "${field%%=*}")
    [ "$got" = "${field#*=}" ] || fail "$name: ${field%%=*} is '$got', not '${field#*=}'"
  done
  [ -n "$(dpkg-deb --field "$deb" Description | sed -n 2p)" ] ||
    fail "$name: the Description has no long part"

  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$work/files"
  same_list "$name" "$work/tree.expected" "$work/files"

  check_binary "$name" "$binary" "$arch"
  # Only the C library is shared; libstdc++ and libgcc are linked in.
  readelf --dynamic "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
  if grep -qv -e '^libc\.so\.6$' -e '^ld' "$work/needed"; then
    fail "$name: the binary needs more than the C library: $(tr '\n' ' ' <"$work/needed")"
  fi
  # What the distributions' flags give: position independent, canaries, read-only relocations,
  # bound at start. hardening-check's other lines are shown, not counted: it finds stack-clash
  # probes only in large frames on x86, and no CET or BTI mark survives the C library's start
  # files, which Debian builds without them.
  hardening-check "$binary" 2>/dev/null | tail -n +2 | sed 's/^ */  hardening-check: /' >"$work/hardening" || true
  cat "$work/hardening"
  for line in "Position Independent Executable" "Stack protected" "Read-only relocations" \
    "Immediate binding"; do
    grep -q "$line: yes" "$work/hardening" || fail "$name: hardening-check: $line is not yes"
  done
  zcat "$tree/usr/share/doc/hextext/changelog.gz" | head -n 1 | grep -q "^hextext ($version) " ||
    fail "$name: the changelog's newest entry is not $version"
  cmp -s "$tree/usr/share/doc/hextext/copyright" "$root/LICENSE" ||
    fail "$name: the copyright file is not LICENSE"
  run_packaged "$arch package" "$arch" "$binary"
done

# Each RPM: rpmlint, its fields, the Debian package's files byte for byte (one build makes both).
for arch in "${architectures[@]}"; do
  [ "${rpm_arch[$arch]}" != - ] || continue
  name=$(rpm_file "$arch")
  rpm="$packages/$name"
  if rpmlint --config "$root/packaging/rpmlint.toml" "$rpm" >"$work/rpmlint" 2>&1; then
    echo "ok: $name: rpmlint reports no errors"
  else
    fail "$name: rpmlint reports errors"
  fi
  grep -E '^hextext\.|checked;' "$work/rpmlint" | sed 's/^/  rpmlint: /' || true
  got=$(rpm --query --package --queryformat '%{NAME} %{VERSION} %{ARCH} %{LICENSE}' "$rpm")
  [ "$got" = "hextext $version ${rpm_arch[$arch]} MIT" ] || fail "$name: name, version, arch, licence: '$got'"
  rpm --query --package --requires "$rpm" | grep -q '^libc\.so\.6' ||
    fail "$name: requires no C library"
  rpm --query --package --list "$rpm" | grep -v '^/usr/share/doc/hextext$' | sort >"$work/files"
  same_list "$name" "$work/tree.expected" "$work/files"
  tree="$work/$arch.rpm"
  mkdir "$tree"
  rpm2cpio "$rpm" | (cd "$tree" && cpio --extract --make-directories --quiet)
  for file in "${linux_tree[@]}"; do
    cmp -s "$tree/usr/$file" "$work/$arch.deb/usr/$file" || fail "$name: $file differs from the Debian package's"
  done
  run_packaged "${rpm_arch[$arch]} RPM" "$arch" "$tree/usr/bin/hextext"
done

# Each tarball: the Debian package's tree under one top directory, the same texts, and a static
# program that runs with nothing of the target's system.
for arch in "${architectures[@]}"; do
  top="hextext-${version}-linux-$arch"
  name=$(tarball "$arch")
  tar --list --gzip --file "$packages/$name" | grep -v '/$' | sort >"$work/files"
  printf "$top/%s\n" "${linux_tree[@]}" | sort >"$work/tarball.expected"
  same_list "$name" "$work/tarball.expected" "$work/files"
  mkdir "$work/$name"
  tar --extract --gzip --file "$packages/$name" --directory "$work/$name"
  for file in "${linux_tree[@]:1}"; do
    cmp -s "$work/$name/$top/$file" "$work/$arch.deb/usr/$file" ||
      fail "$name: $file differs from the Debian package's"
  done
  binary=$work/$name/$top/bin/hextext
  check_binary "$name" "$binary" "$arch"
  if readelf --program-headers "$binary" | grep -q INTERP || readelf --dynamic "$binary" | grep -q NEEDED; then
    fail "$name: the binary is not static"
  fi
  if [ "${emulator[$arch]}" = - ]; then
    run_sample "$arch tarball" "$binary"
  else
    run_sample "$arch tarball (${emulator[$arch]})" "${emulator[$arch]}" "$binary"
  fi
done

# The zip: the program and its two texts in one directory; the program keeps ASLR (high entropy)
# and DEP.
top="hextext-${version}-win64"
unzip -Z1 "$packages/$zip" | grep -v '/$' | sort >"$work/zip.files"
printf "$top/%s\n" LICENSE.txt README.md hextext.exe | sort >"$work/zip.expected"
unzip -l "$packages/$zip" | sed 's/^/  /'
same_list "$zip" "$work/zip.expected" "$work/zip.files"
unzip -q "$packages/$zip" -d "$work/zip"
cmp -s "$work/zip/$top/LICENSE.txt" "$root/LICENSE" || fail "$zip: LICENSE.txt is not LICENSE"
x86_64-w64-mingw32-objdump -p "$work/zip/$top/hextext.exe" >"$work/pe"
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qx "[[:space:]]*$flag" "$work/pe" || fail "$zip: hextext.exe lacks $flag"
done
run_sample "win64 zip (wine)" "$root/cmake/wine.sh" "$work/wine" "$work/zip/$top/hextext.exe"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
