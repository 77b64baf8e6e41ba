#!/usr/bin/env bash
# Third-party libraries for the Windows cross build, built from Debian's own
# source packages into a prefix (nothing comes from anywhere else).
#   scripts/windows-deps.sh <dir>
# Result: <dir>/prefix/{include,lib} with Mbed TLS's libmbedcrypto.a and
# Google Benchmark (for the benchmarks, run by hand under wine).
set -euo pipefail
dir=${1:?usage: windows-deps.sh <dir>}
# Absolute, since the script changes folder before it uses it again.
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
prefix="$dir/prefix"
if [ -f "$prefix/lib/libmbedcrypto.a" ] && [ -f "$prefix/include/nlohmann/json.hpp" ] &&
   [ -f "$prefix/lib/libbenchmark.a" ]; then exit 0; fi
mkdir -p "$dir"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Source packages need a deb-src entry beside the machine's binary ones.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$src" | $SUDO tee /etc/apt/sources.list.d/tolvex-deb-src.sources >/dev/null
  else
    echo "deb-src http://deb.debian.org/debian bookworm main" | $SUDO tee /etc/apt/sources.list.d/tolvex-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq || true
fi

# Debian's source of a package into the current folder. An entry added
# while the network was away has no index yet: one update, then again.
fetch_source() {
  apt-get source -qq "$1" >/dev/null 2>&1 && return 0
  $SUDO apt-get update -qq >/dev/null 2>&1 && apt-get source -qq "$1" >/dev/null 2>&1 && return 0
  echo "windows-deps.sh: cannot fetch Debian's source of $1: it needs the network (run this" \
    "script outside a network namespace once; later runs find $prefix)" >&2
  return 1
}

cd "$dir"
if ! ls -d mbedtls-*/ >/dev/null 2>&1; then
  fetch_source mbedtls
fi
srcdir=$(ls -d "$dir"/mbedtls-*/ | head -1)
cmake -S "$srcdir" -B "$dir/mbedtls-build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
  -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON \
  -DMBEDTLS_FATAL_WARNINGS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$dir/mbedtls-build" -j "$(nproc)" --target mbedcrypto >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp "$(find "$dir/mbedtls-build" -name libmbedcrypto.a | head -1)" "$prefix/lib/"
cp -r "$srcdir/include/mbedtls" "$prefix/include/"
if [ -d "$srcdir/include/psa" ]; then cp -r "$srcdir/include/psa" "$prefix/include/"; fi
# nlohmann-json is header-only: the Debian package's headers serve as they are.
cp -r /usr/include/nlohmann "$prefix/include/"

# Google Benchmark from its Debian source, installed with its CMake package
# file. Debian's packaging leaves the version to the build (no git here).
if ! ls -d benchmark-*/ >/dev/null 2>&1; then
  fetch_source benchmark
fi
bsrc=$(ls -d "$dir"/benchmark-*/ | head -1)
cmake -S "$bsrc" -B "$dir/benchmark-build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DGIT_VERSION=0.0.0 -DBENCHMARK_ENABLE_TESTING=OFF \
  -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$dir/benchmark-build" -j "$(nproc)" >/dev/null
cmake --install "$dir/benchmark-build" >/dev/null
