#!/usr/bin/env bash
# Makes the source RPM of the release's source tarball with the recipe inside it, then rebuilds it:
# the x86_64 RPM natively, its tests run in %check, and the other architectures side by side
# with `--target` and Debian's cross compilers. Copies the source RPM and every RPM into
# PACKAGE_DIR. BuildRequires names Fedora's packages, which this Debian machine's rpm database
# knows nothing of (--nodeps): the Debian packages that .ci/run installs stand in for them.
# Every time stamp is the release's (packaging/source_date_epoch.sh) and no host name goes in.
# Usage: packaging/rpm.sh PACKAGE_DIR WORK_DIR ARCH...   (Debian architecture names)
set -euo pipefail
packages=$(realpath "$1") work=$(realpath -m "$2")
shift 2
root=$(cd "$(dirname "$0")/.." && pwd -P)
version=$(sed -n 's/^Version: *//p' "$root/packaging/hextext.spec")
release=$(sed -n 's/^Release: *\([0-9]*\).*/\1/p' "$root/packaging/hextext.spec")
export SOURCE_DATE_EPOCH TZ=UTC0 LC_ALL=C
SOURCE_DATE_EPOCH=$("$root/packaging/source_date_epoch.sh")
umask 022

# The Debian name, GNU triple and RPM name of each architecture (packaging/architectures.cmake).
declare -A triple rpm_arch
while read -r arch row_triple _ row_rpm; do
  triple[$arch]=$row_triple
  rpm_arch[$arch]=$row_rpm
done < <(sed -n 's/^ *"\([a-z0-9]* [^"]*\)")\{0,1\}$/\1/p' "$root/packaging/architectures.cmake")

rm -rf "$work"
mkdir -p "$work/SOURCES"
cp "$packages/hextext-$version.tar.gz" "$work/SOURCES/"
# The RPM recipe as released, from the tarball.
tar --extract --gzip --file "$work/SOURCES/hextext-$version.tar.gz" --to-stdout \
  "hextext-$version/packaging/hextext.spec" >"$work/hextext.spec"
defines=(--define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1"
  --define "clamp_mtime_to_source_date_epoch 1" --define "_build_id_links none")
if [ -n "${HEXTEXT_MAINTAINER:-}" ]; then
  defines+=(--define "packager $HEXTEXT_MAINTAINER")
fi
# The source RPM keeps the recipe with its macros expanded: no path or core count of this machine.
(cd "$work/SOURCES" && rpmbuild -bs --nodeps --define "_topdir /build/rpmbuild" --define "_sourcedir ." \
  --define "_srcrpmdir $work" --define "_smp_build_ncpus 1" "${defines[@]}" ../hextext.spec) \
  >"$work/source.log" 2>&1 || { cat "$work/source.log"; exit 1; }
srpm=$work/hextext-$version-$release.src.rpm

# build ARCH: one rebuild of the source RPM in WORK_DIR/ARCH, its log beside it; each with an rpm
# database of its own, which --rebuild writes the source RPM's files into.
# The compiler's flags are the target's own (%optflags, as the recipe takes them where the
# distribution defines no build_cflags), with the build directory mapped to "." in the debug
# information, which the linker's build ID covers: without it every build directory gave the
# program another build ID.
build() {
  local options=(--define "_topdir $work/$1" --define "_dbpath $work/$1/rpmdb") target=() flags
  if [ "$1" != amd64 ]; then
    target=(--target "${rpm_arch[$1]}")
    options+=("${target[@]}" --define "hextext_cross ${triple[$1]}")
  fi
  flags="$(rpm "${target[@]}" --eval '%{optflags}') -ffile-prefix-map=$work/$1/BUILD/hextext-$version=."
  options+=(--define "build_cflags $flags" --define "build_cxxflags $flags")
  rpmbuild --rebuild --nodeps "${options[@]}" "${defines[@]}" "$srpm" >"$work/$1.log" 2>&1
}
built=()
declare -A pid_of
for arch in "$@"; do
  [ "${rpm_arch[$arch]}" != - ] || continue
  build "$arch" &
  pid_of[$arch]=$!
  built+=("$arch")
done
failed=()
for arch in "${built[@]}"; do
  if wait "${pid_of[$arch]}"; then
    echo "rpmbuild ${rpm_arch[$arch]}: built"
  else
    failed+=("$arch")
    echo "rpmbuild ${rpm_arch[$arch]}: FAILED; the end of its log ($work/$arch.log):"
    tail -n 40 "$work/$arch.log"
  fi
done
((${#failed[@]} == 0)) || exit 1
grep -E '^(100% tests passed|Total Test time)' "$work/amd64.log" | sed 's/^/  %check: /' || true

cp "$srpm" "$packages/"
for arch in "${built[@]}"; do
  cp "$work/$arch/RPMS/${rpm_arch[$arch]}/hextext-$version-$release.${rpm_arch[$arch]}.rpm" "$packages/"
done
