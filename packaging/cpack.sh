#!/bin/sh
# Packages one static or Windows build of the release (packaging/release.cmake) so that its
# tarball or zip holds nothing of the machine, the time or the person that made it: every time
# stamp is the one packaging/source_date_epoch.sh gives, in UTC (a zip's times are local ones),
# and every file has the same mode whatever the caller's umask.
# Usage: packaging/cpack.sh CPACK BUILD_DIR PACKAGE_DIR
set -eu
cpack=$1 build=$2 packages=$3
umask 022
export TZ=UTC0 LC_ALL=C
SOURCE_DATE_EPOCH=$("$(dirname "$0")/source_date_epoch.sh")
export SOURCE_DATE_EPOCH
rm -rf "$build/cpack"
"$cpack" --config "$build/CPackConfig.cmake" -B "$build/cpack"
mkdir -p "$packages"
find "$build/cpack" -maxdepth 1 -type f -exec cp {} "$packages/" \;
