#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
# Safe to run again: when every package is present it does nothing.
set -euo pipefail

# Each command that the scripts, the tests and CI run comes from a package
# named here, unless that package is on every Debian 12 system (Essential or
# Priority: required, as coreutils, grep, sed, findutils, diffutils, tar,
# dash, mount, apt and dpkg are). Recommended packages are not installed, so
# no command may arrive as one.
PACKAGES=(
  # build: the C compiler too (the project enables C), nm and readelf for
  # the exported-symbol check, pkg-config from pkgconf
  cmake make gcc g++ binutils pkgconf
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmbedtls-dev nlohmann-json3-dev libpcsclite-dev
  # benchmarks: the GOST 34.311 peer
  nettle-dev
  # Windows lane: the posix-thread cross compilers and binutils that
  # cmake/mingw-w64.cmake names, wine and wine64 to run the tests, dpkg-dev
  # for apt-get source of Mbed TLS and Google Benchmark
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 wine wine64 dpkg-dev
  # device emulator and tests: OpenSSL, real PC/SC with virtual cards, ip
  # for the private pcscd's loopback
  libssl-dev pcscd vsmartcard-vpcd pcsc-tools iproute2 util-linux
  # the openssl command: the development root key at build time, and the
  # keys, certificates and signature checks of the demo and the host tests
  openssl
  # real PKCS#11 hosts for end-to-end tests and the demo
  opensc gnutls-bin python3-pykcs11 libnss3-tools libengine-pkcs11-openssl
  # /usr/bin/python3 for the host checks, the wine launcher and the demo's
  # login; the key host checks compute ECDH on the host side too
  python3 python3-cryptography
  # a peer PKCS#11 module for the benchmarks
  softhsm2
  # analysis: memory checking and the libFuzzer targets
  valgrind clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
