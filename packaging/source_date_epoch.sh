#!/bin/sh
# Prints the time stamp that a release's artefacts carry: SOURCE_DATE_EPOCH when set, else the
# time of the last commit, else (a tree without git) the date of the changelog's newest entry.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd -P)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
# Only this tree's own history: a source tarball unpacked inside some other repository has none.
elif [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  git -C "$root" log -1 --format=%ct
else
  date -d "$(sed -n 's/^ -- .*>  //p' "$root/packaging/changelog" | head -n 1)" +%s
fi
