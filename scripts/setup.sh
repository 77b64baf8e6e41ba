#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
# Safe to run again: when every package is present it does nothing.
set -euo pipefail

PACKAGES=(
  # build
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmbedtls-dev nlohmann-json3-dev libpcsclite-dev
  # benchmarks: the GOST 34.311 peer
  nettle-dev
  # Windows lane: cross compiler, wine to run the tests, Mbed TLS sources
  g++-mingw-w64-x86-64 wine wine64 dpkg-dev
  # device emulator and tests: OpenSSL, real PC/SC with virtual cards
  libssl-dev pcscd vsmartcard-vpcd pcsc-tools iproute2 util-linux
  # real PKCS#11 hosts for end-to-end tests and the demo
  opensc gnutls-bin python3-pykcs11 libnss3-tools libengine-pkcs11-openssl
  # the key host checks compute ECDH on the host side too
  python3-cryptography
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
