#!/usr/bin/env bash
# Packs the npm package, hextext-VERSION.tgz, from the launcher, package.json, the README and
# LICENSE here and the module the wasm preset built: packaging/npm/pack.sh MODULE OUTDIR.
# Reproducible: npm gives every entry the same fixed time and mode and sorts none of them by the
# disk's order, and the files come from a fresh directory of our own, so two packs of the same
# module are the same bytes (packaging/reproducible.sh compares them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
module=$(realpath "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/hextext-npm-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$here/package.json" "$here/hextext.js" "$stage/"
cp "$module" "$stage/hextext.wasm"
cp "$here/../../LICENSE" "$stage/LICENSE"
cp "$here/README.md" "$stage/README.md"
chmod 644 "$stage"/*
chmod 755 "$stage/hextext.js"
# No cache, no registry and no scripts: packing reads only the stage.
(cd "$stage" && npm pack --offline --ignore-scripts --silent --pack-destination "$out" >/dev/null)
version=$(node -p "require('$here/package.json').version")
echo "$out/hextext-$version.tgz"
