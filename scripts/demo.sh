#!/usr/bin/env bash
# The main job: build the module and drive it with a real PKCS#11 host.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${TOLVEX_BUILD_ROOT:-$here/build-demo}

"$here/scripts/setup.sh"
cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=OFF \
  -DTOLVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target tolvex
module="$out/bin/libtolvex.so"

echo "== module: $module"
# pkcs11-tool ends with status 1 and "No slots." while no device is attached;
# the library information must still come through.
echo "== pkcs11-tool -I (library information)"
info=$(pkcs11-tool --module "$module" -I 2>&1 || true)
echo "$info"
grep -q "VARNELTOKSIMARA LLC" <<<"$info"
echo "== pkcs11-tool -L (slots)"
pkcs11-tool --module "$module" -L 2>&1 || true
