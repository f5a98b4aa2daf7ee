#!/usr/bin/env bash
# Checks what `cmake --workflow --preset package` made: SHA256SUMS against every artefact, no time
# stamp later than the release's (packaging/source_date_epoch.sh), the source tarball against the
# commit and the Debian source package against the tarball, rpmlint over the RPM recipe, the source
# RPM and every RPM (lintian ran over the Debian ones as they were built: packaging/debian.sh),
# the files and fields of each package, each -dbgsym package against its program, each .buildinfo
# against its build, the hardening of the packaged programs (hardening-check), and every program
# run on a file (each foreign one under its qemu-user emulator, those of HEXTEXT_TRIXIE_TOOLS under
# Debian 13's with Debian 13's C library for them; the Windows one under wine; the npm package's
# under Node), its listing
# compared with one computed here, and each hextext-tree over a tree of that file, its --version
# naming the release's version. With --build, also builds and tests the unpacked source tarball with the network cut off
# and compares its programs with build/release/hextext and build/release/src/tree/hextext-tree.
# Usage: packaging/check.sh [--build] [PACKAGE_DIR]   (default build/packages)
# HEXTEXT_DEBIAN_ARCHITECTURES, as for the package build, names the .debs to expect;
# HEXTEXT_TRIXIE_TOOLS_CHROOT, as for the package build, the chroot whose qemu-user and C library
# run loong64's programs (packaging/trixie_tools.sh; without it one is made for the checks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_tarball=false
if [ "${1:-}" = --build ]; then
  build_tarball=true
  shift
fi
packages=$(realpath "${1:-$root/build/packages}")
version=$(sed -n 's/^project(hextext VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
debian_version=$(dpkg-parsechangelog --file "$root/packaging/debian/changelog" --show-field Version)
rpm_release=$(sed -n 's/^Release: *\([0-9]*\).*/\1/p' "$root/packaging/hextext.spec")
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

# lists NAME DIR ARGUMENT LISTING RUNNER...: the program, run in DIR on ARGUMENT, succeeds quietly
# and leaves the sample's listing in DIR/LISTING.
lists() {
  local name=$1 dir=$2 argument=$3 listing=$2/$4 out
  shift 4
  if ! out=$(cd "$dir" && "$@" "$argument" 2>&1); then
    fail "$name: the program failed on $argument: $out"
  elif [ -n "$out" ]; then
    fail "$name: the program printed '$out' on success"
  elif ! cmp -s "$listing" "$work/expected"; then
    fail "$name: the listing differs from the expected one"
  fi
}

# run_sample NAME RUNNER... : the program converts a fresh copy of the sample and reports a
# missing input as it should.
run_sample() {
  local name=$1 dir out status before=$failures
  shift
  dir=$(mktemp -d "$work/run-XXXXXX")
  cp "$work/sample" "$dir/sample"
  lists "$name" "$dir" sample sample.txt "$@"
  set +e
  out=$(cd "$dir" && "$@" missing)
  status=$?
  set -e
  if [ "$status" != 1 ] || [ "$out" != "Input file not found." ]; then
    fail "$name: a missing input gave exit $status and '$out'"
  fi
  [ "$failures" != "$before" ] || echo "ok: $name converts a file"
}

# run_tree NAME RUNNER... : hextext-tree names the release's version, lists a fresh tree holding
# the sample quietly, and --check then finds the tree done.
run_tree() {
  local name=$1 dir out before=$failures
  shift
  out=$("$@" --version) || fail "$name: --version failed"
  [ "${out%%$'\n'*}" = "hextext-tree $version" ] ||
    fail "$name: --version says '${out%%$'\n'*}', not 'hextext-tree $version'"
  dir=$(mktemp -d "$work/tree-XXXXXX")
  mkdir "$dir/tree"
  cp "$work/sample" "$dir/tree/sample"
  lists "$name" "$dir" tree tree/sample.txt "$@"
  if ! out=$(cd "$dir" && "$@" --check tree 2>&1) || [ -n "$out" ]; then
    fail "$name: --check of the listed tree said '$out'"
  fi
  [ "$failures" != "$before" ] || echo "ok: $name lists a tree"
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
  [i386]="Intel 80386" [ppc64el]=PowerPC64 [s390x]="IBM S/390" [riscv64]=RISC-V [loong64]=LoongArch)
declare -A abi_flag=([armel]="soft-float ABI" [armhf]="hard-float ABI")
[ "${#architectures[@]}" = "${#machine[@]}" ] ||
  fail "packaging/architectures.cmake lists ${#architectures[@]} architectures, this script knows ${#machine[@]}"

# The architectures of HEXTEXT_TRIXIE_TOOLS run under the qemu-user of the Debian 13 chroot that
# builds them, with its C library for them: taken out of the chroot's tarball, since Debian 13's
# qemu-user is statically linked and runs here as it is.
read -r -a trixie_tools < <(sed -n 's/^set(HEXTEXT_TRIXIE_TOOLS \(.*\))$/\1/p' "$root/packaging/architectures.cmake")
tools_tarball=${HEXTEXT_TRIXIE_TOOLS_CHROOT:-}
if [ -z "$tools_tarball" ]; then
  tools_tarball=$work/trixie-tools.tar
  "$root/packaging/trixie_tools.sh" --make "$tools_tarball" >"$work/chroot.log" 2>&1 ||
    { cat "$work/chroot.log"; exit 1; }
fi
tools=$work/trixie-tools
mkdir "$tools"
members=()
for arch in "${trixie_tools[@]}"; do
  members+=("./usr/bin/${emulator[$arch]}" "./usr/${triple[$arch]}")
done
tar --extract --file "$tools_tarball" --directory "$tools" "${members[@]}"
[ "$tools_tarball" != "$work/trixie-tools.tar" ] || rm "$tools_tarball"

# The foreign architectures whose programs this kernel runs itself: run so, not under qemu-user,
# which makes their system calls as a 64-bit process's and would hide a fault of the 32-bit
# interface. i386 on an x86-64 kernel with its IA32 emulation, as for the tests: where the static
# program of cmake/ia32_probe.c runs (cmake/linux-cross.cmake).
declare -A native=()
if [ "$(uname -m)" = x86_64 ] &&
  "${triple[i386]}-gcc" -static -nostdlib -fno-stack-protector -o "$work/ia32_probe" \
    "$root/cmake/ia32_probe.c" 2>/dev/null && "$work/ia32_probe" 2>/dev/null; then
  native[i386]=1
fi
native_list="${!native[*]}"
echo "run by this kernel, no emulator: ${native_list:-none}"

# run_emulated CHECK NAME ARCH BINARY [SYSROOT]: CHECK (run_sample, run_tree) of a foreign binary
# under its emulator, with SYSROOT's C library where given (for an architecture of
# HEXTEXT_TRIXIE_TOOLS, Debian 13's, as above); one this kernel runs itself, directly (its
# programs are all static).
run_emulated() {
  if [ -n "${native[$3]:-}" ]; then
    "$1" "$2 (no emulator)" "$4"
    return
  fi
  local qemu=${emulator[$3]} sysroot=() label=${emulator[$3]}
  if [[ " ${trixie_tools[*]} " == *" $3 "* ]]; then
    qemu=$tools/usr/bin/$qemu
    label="Debian 13's $label"
    [ -z "${5:-}" ] || sysroot=(-L "$tools$5")
  else
    [ -z "${5:-}" ] || sysroot=(-L "$5")
  fi
  "$1" "$2 ($label)" "$qemu" "${sysroot[@]}" "$4"
}

# run_packaged CHECK NAME ARCH BINARY: CHECK of a binary that may be dynamically linked, under its
# emulator with the target's C library where it is foreign.
run_packaged() {
  if [ "${emulator[$3]}" = - ]; then
    "$1" "$2" "$4"
  else
    run_emulated "$1" "$2" "$3" "$4" "/usr/${triple[$3]}"
  fi
}

deb() { echo "hextext_${debian_version}_$1.deb"; }
dbgsym() { echo "hextext-dbgsym_${debian_version}_$1.deb"; }
buildinfo() { echo "hextext_${debian_version}_$1.buildinfo"; }
rpm_file() { echo "hextext-${version}-${rpm_release}.${rpm_arch[$1]}.rpm"; }
tarball() { echo "hextext-${version}-linux-$1.tar.gz"; }
source_tarball="hextext-${version}.tar.gz"
orig="hextext_${version}.orig.tar.gz"
dsc="hextext_${debian_version}.dsc"
srpm="hextext-${version}-${rpm_release}.src.rpm"
zip="hextext-${version}-win64.zip"
npm_tarball="hextext-${version}.tgz"
web_zip="hextext-${version}-web.zip"

read -r -a debian_architectures < <(sed -n 's/^set(HEXTEXT_DEBIAN_PACKAGES \(.*\))$/\1/p' \
  "$root/packaging/architectures.cmake")
if [ -n "${HEXTEXT_DEBIAN_ARCHITECTURES:-}" ]; then
  read -r -a debian_architectures <<<"$HEXTEXT_DEBIAN_ARCHITECTURES"
fi
expected=("$source_tarball" "$orig" "$dsc" "hextext_${debian_version}.debian.tar.xz"
  "$(buildinfo source)" "$srpm" "$zip" "$npm_tarball" "$web_zip")
for arch in "${debian_architectures[@]}"; do
  expected+=("$(deb "$arch")" "$(dbgsym "$arch")" "$(buildinfo "$arch")")
done
for arch in "${architectures[@]}"; do
  expected+=("$(tarball "$arch")")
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

# The source tarball: the commit's files under hextext-<version>/, nothing else; the Debian source
# package's upstream tarball is the same bytes, and its debian/ is the tarball's packaging/debian/
# (dpkg-source adds .pc, quilt's record of the patches applied: none).
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  git -C "$root" ls-tree -r --name-only HEAD | sed "s|^|hextext-$version/|" | sort >"$work/source.expected"
  tar --list --gzip --file "$packages/$source_tarball" | grep -v '/$' | sort >"$work/source.files"
  same_list "$source_tarball" "$work/source.expected" "$work/source.files"
fi
cmp -s "$packages/$source_tarball" "$packages/$orig" || fail "$orig is not $source_tarball"
mkdir "$work/source"
tar --extract --gzip --file "$packages/$source_tarball" --directory "$work/source"
if (cd "$work/source" && dpkg-source --no-check --extract "$packages/$dsc" debian-source >"$work/dpkg-source.log" 2>&1) &&
  diff -r "$work/source/hextext-$version/packaging/debian" "$work/source/debian-source/debian" &&
  diff -r --exclude debian --exclude .pc "$work/source/hextext-$version" "$work/source/debian-source"; then
  echo "ok: $dsc unpacks to the tarball's tree with packaging/debian/ as debian/"
else
  cat "$work/dpkg-source.log"
  fail "$dsc does not unpack to the tarball's tree with packaging/debian/ as debian/"
fi
got=$(rpm --query --package --queryformat '[%{FILENAMES}\n]' "$packages/$srpm" | sort | tr '\n' ' ')
[ "$got" = "$source_tarball hextext.spec " ] || fail "$srpm holds '$got'"
rpm2cpio "$packages/$srpm" | (mkdir "$work/srpm" && cd "$work/srpm" && cpio --extract --quiet)
cmp -s "$work/srpm/$source_tarball" "$packages/$source_tarball" || fail "$srpm: its tarball is not $source_tarball"
cmp -s "$work/srpm/hextext.spec" "$work/source/hextext-$version/packaging/hextext.spec" ||
  fail "$srpm: its RPM recipe is not the tarball's"
rpmlint --config "$root/packaging/rpmlint.toml" "$work/srpm/hextext.spec" "$packages/$srpm" >"$work/rpmlint" 2>&1 ||
  fail "hextext.spec, $srpm: rpmlint reports errors"
sed 's/^/  rpmlint: /' "$work/rpmlint"

# The unpacked tarball builds and passes its tests with no network and no git, and makes the
# clone's program byte for byte.
if $build_tarball; then
  if (cd "$work/source/hextext-$version" && unshare --net cmake --workflow --preset release) >"$work/tarball-build.log" 2>&1; then
    echo "ok: $source_tarball builds and passes its tests offline"
    for program in hextext src/tree/hextext-tree; do
      if cmp "$work/source/hextext-$version/build/release/$program" "$root/build/release/$program"; then
        echo "ok: its $program is the clone's build/release/$program, byte for byte"
      else
        fail "the tarball's build/release/$program differs from the clone's"
      fi
    done
  else
    tail -n 40 "$work/tarball-build.log"
    fail "$source_tarball does not build and pass its tests offline"
  fi
fi

# The tree of a Linux install, relative to its prefix: the static tarball's, and the packages' in
# their distributions' places.
linux_tree=(bin/hextext bin/hextext-tree share/doc/hextext/README.md share/doc/hextext/changelog.gz
  share/doc/hextext/copyright share/man/man1/hextext.1.gz share/man/man1/hextext-tree.1.gz)
deb_tree=(bin/hextext bin/hextext-tree share/doc/hextext/README.md.gz
  share/doc/hextext/changelog.Debian.gz share/doc/hextext/changelog.gz share/doc/hextext/copyright
  share/man/man1/hextext.1.gz share/man/man1/hextext-tree.1.gz)
printf '/usr/%s\n' "${deb_tree[@]}" | sort >"$work/deb.expected"
# Where the program has its own start, the lintian overrides of the static program go with it.
(cat "$work/deb.expected" && echo /usr/share/lintian/overrides/hextext) | sort >"$work/deb-static.expected"
# Where the licence goes is the distribution's choice (%{_defaultlicensedir}, %{_docdir_fmt}):
# Fedora's /usr/share/licenses/hextext, Debian's rpm /usr/share/licenses/hextext-<version>.
licence_dir=$(rpm --query --package --list "$packages/$(rpm_file amd64)" | sed -n 's|/LICENSE$||p')
grep -Eqx "/usr/share/licenses/hextext(-$version)?" <<<"$licence_dir" ||
  fail "$(rpm_file amd64): the licence is in '$licence_dir'"
rpm_tree=(/usr/bin/hextext /usr/bin/hextext-tree /usr/share/doc/hextext/README.md
  /usr/share/doc/hextext/changelog.gz "$licence_dir/LICENSE" /usr/share/man/man1/hextext.1.gz
  /usr/share/man/man1/hextext-tree.1.gz)
printf '%s\n' "${rpm_tree[@]}" | sort >"$work/rpm.expected"

# The architectures whose .deb and RPM take the program's own start, as debian/rules and the RPM
# recipe name them: a static PIE that needs no library at all. The others' need the C library.
read -r -a own_start_debs < <(sed -n 's/^own_start_architectures = //p' "$root/packaging/debian/rules")
read -r -a own_start_rpms < <(sed -n '/^# Where the program has its own start/,/^%ifarch/s/^%ifarch //p' \
  "$root/packaging/hextext.spec")
((${#own_start_debs[@]} && ${#own_start_rpms[@]})) ||
  fail "no list of the own start's architectures in debian/rules or hextext.spec"
# own_start LIST ARCH: whether ARCH's package of LIST (own_start_debs, own_start_rpms) is static.
own_start() { local -n list=$1; [[ " ${list[*]} " == *" $2 "* ]]; }

# check_static NAME FILE: a static PIE that links no library at all, hardened as the distributions'
# flags harden a program linked with the C library (tests/hardening.sh reads the same headers, of
# the program a native package build has just made): position independent with no interpreter,
# no shared library needed, its relocations made read-only (RELRO) and bound at load, and a stack
# that is not executable. hardening-check reads only dynamic symbols and cannot judge it.
check_static() {
  local segments dynamic stack
  segments=$(readelf --program-headers --wide "$2") dynamic=$(readelf --dynamic --wide "$2")
  readelf --file-header "$2" | grep -Eq 'Type:[[:space:]]+DYN' ||
    fail "$1: the binary is not position independent"
  grep -Eq '\(FLAGS_1\)[[:space:]]+Flags: NOW PIE' <<<"$dynamic" ||
    fail "$1: the binary is not marked PIE and bound at load (DF_1_NOW, DF_1_PIE)"
  grep -Eq '\(FLAGS\)[[:space:]]+BIND_NOW' <<<"$dynamic" || fail "$1: the binary is not bound at load (DF_BIND_NOW)"
  grep -q INTERP <<<"$segments" && fail "$1: the binary has an interpreter"
  grep -q '(NEEDED)' <<<"$dynamic" && fail "$1: the binary needs a shared library"
  grep -Eq '^[[:space:]]*GNU_RELRO' <<<"$segments" || fail "$1: the binary has no RELRO segment"
  stack=$(grep -E '^[[:space:]]*GNU_STACK' <<<"$segments") || fail "$1: the binary has no GNU_STACK"
  grep -Eq 'RWE|[[:space:]]E[[:space:]]' <<<"$stack" && fail "$1: the binary's stack is executable"
  return 0
}

# check_static_libc NAME FILE: a static hextext-tree (the tarballs', and the packages' where
# hextext has its own start), which has the C library linked in: no interpreter and no shared
# library; a static PIE as check_static has it where the building release's C library has the
# start for one (rcrt1.o), else at least its relocations read-only and a stack that is not
# executable.
check_static_libc() {
  local segments stack
  if readelf --file-header "$2" | grep -Eq 'Type:[[:space:]]+DYN'; then
    check_static "$@"
    return
  fi
  segments=$(readelf --program-headers --wide "$2")
  grep -q INTERP <<<"$segments" && fail "$1: the binary has an interpreter"
  readelf --dynamic --wide "$2" | grep -q '(NEEDED)' && fail "$1: the binary needs a shared library"
  grep -Eq '^[[:space:]]*GNU_RELRO' <<<"$segments" || fail "$1: the binary has no RELRO segment"
  stack=$(grep -E '^[[:space:]]*GNU_STACK' <<<"$segments") || fail "$1: the binary has no GNU_STACK"
  grep -Eq 'RWE|[[:space:]]E[[:space:]]' <<<"$stack" && fail "$1: the binary's stack is executable"
  return 0
}

# check_shared NAME FILE: a program that needs the shared C library and nothing else (libstdc++ and
# libgcc linked in), with what the distributions' flags give: position independent, canaries,
# read-only relocations, bound at start. hardening-check's other lines are shown, not counted: it
# finds stack-clash probes only in large frames on x86, and no CET or BTI mark survives the C
# library's start files, which Debian builds without them.
check_shared() {
  readelf --dynamic "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
  if grep -qv -e '^libc\.so\.6$' -e '^ld' "$work/needed"; then
    fail "$1: the binary needs more than the C library: $(tr '\n' ' ' <"$work/needed")"
  fi
  hardening-check "$2" 2>/dev/null | tail -n +2 | sed 's/^ */  hardening-check: /' >"$work/hardening" || true
  cat "$work/hardening"
  for line in "Position Independent Executable" "Stack protected" "Read-only relocations" \
    "Immediate binding"; do
    grep -q "$line: yes" "$work/hardening" || fail "$1: hardening-check: $line is not yes"
  done
}

# check_canaries NAME ROOT DEBUG_FILE: every unit of the program was compiled with stack canaries
# (the last -f[no-]stack-protector of its producer's flags) but the start's own files, which set
# the canary and so cannot use one. DEBUG_FILE lies in ROOT, an unpacked -dbgsym package; where dwz
# moved the strings the package's programs share into a file of their own (.gnu_debugaltlink, a
# path on the installed system), they are read from it under ROOT.
check_canaries() {
  local alt
  alt=$(readelf --string-dump=.gnu_debugaltlink "$3" 2>/dev/null | sed -n 's/^ *\[ *0\]  //p')
  : >"$work/alt-strings"
  [ -z "$alt" ] || readelf --decompress --string-dump=.debug_str "$2$alt" >"$work/alt-strings" ||
    fail "$1: no $alt, which its debug file names"
  readelf --debug-dump=info "$3" 2>/dev/null | awk '
    FNR == NR {
      if (match($0, /^ *\[ *[0-9a-f]+\]  /)) {
        offset = substr($0, 1, RLENGTH); gsub(/[][ ]/, "", offset)
        alt["0x" offset] = substr($0, RLENGTH + 1)
      }
      next
    }
    match($0, /\(alt indirect string, offset: 0x[0-9a-f]+\)/) {
      key = substr($0, RSTART + 30, RLENGTH - 31)
      $0 = substr($0, 1, RSTART - 1) alt[key]
    }
    /DW_AT_producer/ { producer = $0 }
    /DW_AT_name/ && /\.cpp$/ {
      unit = $NF; flag = "none"
      n = split(producer, words, " ")
      for (i = 1; i <= n; i++) if (words[i] ~ /^-f(no-)?stack-protector/) flag = words[i]
      units++
      if (unit !~ /^\.\/src\/start\// && flag !~ /^-fstack-protector-(strong|all)$/) {
        print unit ": " flag
        bad++
      }
    }
    END { if (units == 0) print "(no debug information)"; exit (units == 0 || bad > 0) }' \
    "$work/alt-strings" - >"$work/canaries" ||
    fail "$1: units without stack canaries: $(tr '\n' ' ' <"$work/canaries")"
}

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

for arch in "${debian_architectures[@]}"; do
  name=$(deb "$arch")
  deb="$packages/$name"
  tree="$work/$arch.deb"
  dpkg-deb --extract "$deb" "$tree"
  binary=$tree/usr/bin/hextext
  # Depends: computed by dpkg-shlibdeps, the C library only; none for the static programs.
  for field in Package=hextext Version="$debian_version" Architecture="$arch" Section=utils \
    Priority=optional Pre-Depends=; do
    got=$(dpkg-deb --field "$deb" "${field%%=*}")
    [ "$got" = "${field#*=}" ] || fail "$name: ${field%%=*} is '$got', not '${field#*=}'"
  done
  depends=$(dpkg-deb --field "$deb" Depends)
  if own_start own_start_debs "$arch"; then
    [ -z "$depends" ] || fail "$name: Depends is '$depends', not none"
    # hextext-tree has the C library in it: its source is named.
    got=$(dpkg-deb --field "$deb" Built-Using)
    grep -Eqx 'glibc \(= [^ ]+\)' <<<"$got" || fail "$name: Built-Using is '$got', not the C library's source"
  else
    grep -Eqx 'libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "$name: Depends is '$depends'"
  fi
  [ -n "$(dpkg-deb --field "$deb" Description | sed -n 2p)" ] ||
    fail "$name: the Description has no long part"

  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$work/files"
  if own_start own_start_debs "$arch"; then
    same_list "$name" "$work/deb-static.expected" "$work/files"
  else
    same_list "$name" "$work/deb.expected" "$work/files"
  fi

  check_binary "$name" "$binary" "$arch"
  check_binary "$name" "$tree/usr/bin/hextext-tree" "$arch"
  # The debug files of the -dbgsym package, by the programs' build IDs (checked below).
  id=$(readelf --notes "$binary" | sed -n 's/^ *Build ID: *//p')
  tree_id=$(readelf --notes "$tree/usr/bin/hextext-tree" | sed -n 's/^ *Build ID: *//p')
  dpkg-deb --extract "$packages/$(dbgsym "$arch")" "$tree.dbgsym"
  if own_start own_start_debs "$arch"; then
    check_static "$name" "$binary"
    [ -z "$id" ] || check_canaries "$name" "$tree.dbgsym" "$tree.dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    check_static_libc "$name (hextext-tree)" "$tree/usr/bin/hextext-tree"
  else
    check_shared "$name" "$binary"
    check_shared "$name (hextext-tree)" "$tree/usr/bin/hextext-tree"
  fi
  [ -z "$tree_id" ] ||
    check_canaries "$name (hextext-tree)" "$tree.dbgsym" \
      "$tree.dbgsym/usr/lib/debug/.build-id/${tree_id:0:2}/${tree_id:2}.debug"
  zcat "$tree/usr/share/doc/hextext/changelog.gz" | head -n 1 | grep -q "^hextext ($version) " ||
    fail "$name: the upstream changelog's newest entry is not $version"
  cmp -s "$tree/usr/share/doc/hextext/copyright" "$root/packaging/debian/copyright" ||
    fail "$name: the copyright file is not debian/copyright"

  # The -dbgsym package: the debug information of these very programs, found by their build IDs,
  # and what dwz took out of both into a file of its own (read by check_canaries above).
  debug=$(dpkg-deb --contents "$packages/$(dbgsym "$arch")" |
    awk '$6 ~ /\.debug$/ && $6 !~ /^\.\/usr\/lib\/debug\/\.dwz\// { sub(/^\./, "", $6); print $6 }' |
    sort | tr '\n' ' ')
  want=$(printf '/usr/lib/debug/.build-id/%s.debug\n' "${id:0:2}/${id:2}" "${tree_id:0:2}/${tree_id:2}" |
    sort | tr '\n' ' ')
  if [ -n "$id" ] && [ -n "$tree_id" ] && [ "$debug" = "$want" ]; then
    echo "ok: $(dbgsym "$arch") holds the debug information of build IDs $id and $tree_id"
  else
    fail "$(dbgsym "$arch") holds '$debug', not the debug files of build IDs '$id' and '$tree_id'"
  fi
  run_packaged run_sample "$arch package" "$arch" "$binary"
  run_packaged run_tree "$arch package" "$arch" "$tree/usr/bin/hextext-tree"
done

# check_buildinfo ARCH FILE...: the .buildinfo of ARCH's build ("source" for the source package's)
# records that build: the package, its version and architecture, the release whose chroot made it
# (base-files 12 is Debian 12's, 13 Debian 13's, 14 forky's), the build path sbuild and packaging/debian.sh use,
# and each FILE of the release with the SHA-256 it has here.
check_buildinfo() {
  local name info field got base=13 path=/build/hextext/hextext-$version file sum before=$failures
  name=$(buildinfo "$1")
  info=$packages/$name
  [[ " ${forky_architectures[*]} " != *" $1 "* ]] || base=14
  [[ " ${bookworm_architectures[*]} " != *" $1 "* ]] || base=12
  [ "$1" != source ] || path=/build/hextext-$version
  for field in Format=1.0 Source=hextext Version="$debian_version" Architecture="$1" \
    Build-Architecture=amd64 Build-Origin=Debian Build-Path="$path"; do
    got=$(sed -n "s/^${field%%=*}: //p" "$info")
    [ "$got" = "${field#*=}" ] || fail "$name: ${field%%=*} is '$got', not '${field#*=}'"
  done
  grep -Eq "^ base-files \(= $base[.+]" "$info" || fail "$name: not made in a chroot with base-files $base"
  grep -Eq '^Build-Date: ' "$info" || fail "$name: has no Build-Date"
  shift
  for file; do
    sum=$(sha256sum "$packages/$file" | cut -d ' ' -f 1)
    awk '/^Checksums-Sha256:/ { p = 1; next } /^[^ ]/ { p = 0 } p { print $1, $3 }' "$info" |
      grep -qx "$sum $file" || fail "$name: does not record $file with its SHA-256"
  done
  [ "$failures" != "$before" ] || echo "ok: $name records its build and the sums of what it made"
}
read -r -a forky_architectures < <(sed -n 's/^set(HEXTEXT_DEBIAN_FORKY \(.*\))$/\1/p' "$root/packaging/architectures.cmake")
read -r -a bookworm_architectures < <(sed -n 's/^set(HEXTEXT_DEBIAN_BOOKWORM \(.*\))$/\1/p' "$root/packaging/architectures.cmake")
check_buildinfo source "$dsc"
for arch in "${debian_architectures[@]}"; do
  check_buildinfo "$arch" "$(deb "$arch")" "$(dbgsym "$arch")"
done

# check_texts NAME PREFIX: the README, the upstream changelog and the manual page as in the source.
check_texts() {
  cmp -s "$2/share/doc/hextext/README.md" "$root/README.md" || fail "$1: README.md is not the source's"
  zcat "$2/share/doc/hextext/changelog.gz" | cmp -s - "$root/packaging/changelog" ||
    fail "$1: changelog.gz is not packaging/changelog"
  local page
  for page in hextext.1 hextext-tree.1; do
    zcat "$2/share/man/man1/$page.gz" | cmp -s - "$root/man/$page" || fail "$1: $page.gz is not man/$page"
  done
}

# Each RPM: rpmlint, its fields, its files and texts.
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
  if own_start own_start_rpms "${rpm_arch[$arch]}"; then
    ! rpm --query --package --requires "$rpm" | grep -v '^rpmlib(' | grep . >"$work/requires" ||
      fail "$name: the static programs require $(tr '\n' ' ' <"$work/requires")"
  else
    rpm --query --package --requires "$rpm" | grep -q '^libc\.so\.6' ||
      fail "$name: requires no C library"
  fi
  rpm --query --package --list "$rpm" | grep -v -e '^/usr/share/doc/hextext$' -e "^$licence_dir\$" |
    sort >"$work/files"
  same_list "$name" "$work/rpm.expected" "$work/files"
  tree="$work/$arch.rpm"
  mkdir "$tree"
  rpm2cpio "$rpm" | (cd "$tree" && cpio --extract --make-directories --quiet)
  cmp -s "$tree/$licence_dir/LICENSE" "$root/LICENSE" || fail "$name: its LICENSE is not LICENSE"
  check_texts "$name" "$tree/usr"
  check_binary "$name" "$tree/usr/bin/hextext" "$arch"
  check_binary "$name" "$tree/usr/bin/hextext-tree" "$arch"
  if own_start own_start_rpms "${rpm_arch[$arch]}"; then
    check_static "$name" "$tree/usr/bin/hextext"
    check_static_libc "$name (hextext-tree)" "$tree/usr/bin/hextext-tree"
  else
    check_shared "$name (hextext-tree)" "$tree/usr/bin/hextext-tree"
  fi
  run_packaged run_sample "${rpm_arch[$arch]} RPM" "$arch" "$tree/usr/bin/hextext"
  run_packaged run_tree "${rpm_arch[$arch]} RPM" "$arch" "$tree/usr/bin/hextext-tree"
done

# Each tarball: the tree of CMake's install under one top directory, the source's texts, and a
# static program that runs with nothing of the target's system.
for arch in "${architectures[@]}"; do
  top="hextext-${version}-linux-$arch"
  name=$(tarball "$arch")
  tar --list --gzip --file "$packages/$name" | grep -v '/$' | sort >"$work/files"
  printf "$top/%s\n" "${linux_tree[@]}" | sort >"$work/tarball.expected"
  same_list "$name" "$work/tarball.expected" "$work/files"
  mkdir "$work/$name"
  tar --extract --gzip --file "$packages/$name" --directory "$work/$name"
  check_texts "$name" "$work/$name/$top"
  cmp -s "$work/$name/$top/share/doc/hextext/copyright" "$root/LICENSE" || fail "$name: copyright is not LICENSE"
  binary=$work/$name/$top/bin/hextext
  check_binary "$name" "$binary" "$arch"
  if readelf --program-headers "$binary" | grep -q INTERP || readelf --dynamic "$binary" | grep -q NEEDED; then
    fail "$name: the binary is not static"
  fi
  check_binary "$name" "$work/$name/$top/bin/hextext-tree" "$arch"
  check_static_libc "$name (hextext-tree)" "$work/$name/$top/bin/hextext-tree"
  for check in run_sample:"$binary" run_tree:"$work/$name/$top/bin/hextext-tree"; do
    if [ "${emulator[$arch]}" = - ]; then
      "${check%%:*}" "$arch tarball" "${check#*:}"
    else
      run_emulated "${check%%:*}" "$arch tarball" "$arch" "${check#*:}"
    fi
  done
done

# The zip: the two programs and their two texts in one directory; the programs keep ASLR (high
# entropy) and DEP.
top="hextext-${version}-win64"
unzip -Z1 "$packages/$zip" | grep -v '/$' | sort >"$work/zip.files"
printf "$top/%s\n" LICENSE.txt README.md hextext.exe hextext-tree.exe | sort >"$work/zip.expected"
unzip -l "$packages/$zip" | sed 's/^/  /'
same_list "$zip" "$work/zip.expected" "$work/zip.files"
unzip -q "$packages/$zip" -d "$work/zip"
cmp -s "$work/zip/$top/LICENSE.txt" "$root/LICENSE" || fail "$zip: LICENSE.txt is not LICENSE"
for exe in hextext.exe hextext-tree.exe; do
  x86_64-w64-mingw32-objdump -p "$work/zip/$top/$exe" >"$work/pe"
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qx "[[:space:]]*$flag" "$work/pe" || fail "$zip: $exe lacks $flag"
  done
done
run_sample "win64 zip (wine)" "$root/cmake/wine.sh" "$work/wine" "$work/zip/$top/hextext.exe"
run_tree "win64 zip (wine)" "$root/cmake/wine.sh" "$work/wine" "$work/zip/$top/hextext-tree.exe"

# The npm package: the launcher, its package.json, the module and the two texts, as `npm pack`
# puts them under package/; the launcher runs under this machine's Node as the program does.
tar --list --gzip --file "$packages/$npm_tarball" | sort >"$work/npm.files"
printf 'package/%s\n' LICENSE README.md hextext.js hextext.wasm package.json | sort >"$work/npm.expected"
same_list "$npm_tarball" "$work/npm.expected" "$work/npm.files"
mkdir "$work/npm"
tar --extract --gzip --file "$packages/$npm_tarball" --directory "$work/npm"
cmp -s "$work/npm/package/LICENSE" "$root/LICENSE" || fail "$npm_tarball: LICENSE is not LICENSE"
npm_version=$(node -p "require('$work/npm/package/package.json').version")
[ "$npm_version" = "$version" ] || fail "$npm_tarball: package.json says version $npm_version"
run_sample "npm package (node $(node --version))" node "$work/npm/package/hextext.js"

# The page: its files and its module under one directory, those files the tree's own.
top="hextext-${version}-web"
unzip -Z1 "$packages/$web_zip" | grep -v '/$' | sort >"$work/web.files"
(cd "$root/web" && ls) | sed "s|^|$top/|" >"$work/web.expected"
echo "$top/hextext-page.wasm" >>"$work/web.expected"
sort -o "$work/web.expected" "$work/web.expected"
same_list "$web_zip" "$work/web.expected" "$work/web.files"
unzip -q "$packages/$web_zip" -d "$work/web"
for file in "$root"/web/*; do
  cmp -s "$file" "$work/web/$top/${file##*/}" || fail "$web_zip: ${file##*/} is not web/'s"
done
# Each module compiles in Node's engine; the program's imports WASI alone, and the page's, which
# the page instantiates with no imports, none.
imports_of() {
  node -e '
    const m = new WebAssembly.Module(require("fs").readFileSync(process.argv[1]));
    console.log([...new Set(WebAssembly.Module.imports(m).map(i => i.module))].join(" "));
  ' "$1"
}
imports=$(imports_of "$work/npm/package/hextext.wasm") || imports="(no module)"
[ "$imports" = wasi_snapshot_preview1 ] || fail "$npm_tarball: hextext.wasm imports '$imports'"
imports=$(imports_of "$work/web/$top/hextext-page.wasm") || imports="(no module)"
[ -z "$imports" ] || fail "$web_zip: hextext-page.wasm imports '$imports'"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
