#!/bin/sh
# Packages the release's WebAssembly build: the npm package, hextext-VERSION.tgz
# (packaging/npm/pack.sh), and the page, hextext-VERSION-web.zip, its files under
# hextext-VERSION-web/ for any static host. The zip holds nothing of the machine, the time or the
# person that made it: entries in a fixed order, each stamped with packaging/source_date_epoch.sh's
# time in UTC, mode 644, no extra fields.
# Usage: packaging/wasm_artefacts.sh VERSION BUILD_DIR PACKAGE_DIR
set -eu
version=$1 build=$2 packages=$3
here=$(cd "$(dirname "$0")" && pwd)
umask 022
export TZ=UTC0 LC_ALL=C
package_version=$(node -p "require('$here/npm/package.json').version")
if [ "$package_version" != "$version" ]; then
  echo "packaging/npm/package.json says version $package_version, the project $version"
  exit 1
fi
mkdir -p "$packages"
"$here/npm/pack.sh" "$build/hextext.wasm" "$packages" >/dev/null
SOURCE_DATE_EPOCH=$("$here/source_date_epoch.sh") python3 - "$build/web" \
  "$packages/hextext-$version-web.zip" "hextext-$version-web" <<'EOF'
import os, sys, time, zipfile
web, out, top = sys.argv[1:]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
with zipfile.ZipFile(out, "w") as z:
    for name in sorted(os.listdir(web)):
        entry = zipfile.ZipInfo(f"{top}/{name}", stamp)
        entry.create_system = 3  # Unix, so that the mode below is read
        entry.external_attr = 0o100644 << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(web, name), "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
EOF
