#!/usr/bin/env bash
# Builds the module and runs every test: the Linux build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows DLL
# cross-built with mingw-w64 and tested under wine. Warnings are errors.
#   scripts/test.sh            everything
#   scripts/test.sh linux      the Linux lane only
#   scripts/test.sh windows    the Windows lane only
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lanes=${1:-all}
jobs=$(nproc)
out=${TOLVEX_BUILD_ROOT:-$here/build-ci}

"$here/scripts/setup.sh"

passed=0
failed=0
count_ctest() {
  # ctest's summary: "100% tests passed, 0 tests failed out of 37"
  local log=$1 total fails
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  fails=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  total=${total:-0}
  fails=${fails:-0}
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

status=0

if [ "$lanes" = all ] || [ "$lanes" = linux ]; then
  echo "== Linux: Debug, ASan + UBSan, warnings as errors"
  cmake -S "$here" -B "$out/linux" -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_WERROR=ON \
    -DTOLVEX_SANITIZE=ON >/dev/null
  cmake --build "$out/linux" -j "$jobs"
  ctest --test-dir "$out/linux" -j "$jobs" --output-on-failure --timeout 300 \
    2>&1 | tee "$out/linux-ctest.log" || status=1
  count_ctest "$out/linux-ctest.log"

  echo "== Linux: number layer on 32-bit limbs (the Windows limb size), ASan + UBSan"
  cmake -S "$here" -B "$out/limb32" -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_WERROR=ON \
    -DTOLVEX_SANITIZE=ON -DTOLVEX_BN_LIMB32=ON -DTOLVEX_BUILD_BENCH=OFF -DTOLVEX_BUILD_EMULATOR=OFF >/dev/null
  cmake --build "$out/limb32" -j "$jobs" --target test_crypto_pk
  ctest --test-dir "$out/limb32" -L '^test_crypto_pk$' -j "$jobs" --output-on-failure \
    --timeout 600 2>&1 | tee "$out/limb32-ctest.log" || status=1
  count_ctest "$out/limb32-ctest.log"

  echo "== Linux: threads under ThreadSanitizer (locking modes, slot events, concurrent logins, mechanism queries, cipher updates, reused session handles, dropped links and device sessions, forks beside PC/SC calls)"
  cmake -S "$here" -B "$out/tsan" -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_WERROR=ON -DTOLVEX_TSAN=ON \
    -DTOLVEX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$out/tsan" -j "$jobs" --target test_pkcs11_internal test_pkcs11 test_device_link \
    test_ops_link test_pkcs11_link tolvex tolvex_devroot
  TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$out/tsan" -j "$jobs" --output-on-failure \
    -R '^(AppLocking|OsLocking|SlotEvents|LoginThreads|BusyHost|LifecycleThreads|Registry|MechThreads|SignThreads|CipherThreads|LockingModes/HandleReuse|LockingModes/RemovalThreads|LockingModes/DroppedSession|ForkedChild|ForkPcsc)\.' --timeout 300 \
    2>&1 | tee "$out/tsan-ctest.log" || status=1
  count_ctest "$out/tsan-ctest.log"

  # One bounded libFuzzer run: target, seed corpus folder, log name.
  run_fuzz() {
    mkdir -p "$out/fuzz/$2"
    if "$out/fuzz/$1" -max_total_time="${TOLVEX_FUZZ_SECONDS:-30}" \
        "$out/fuzz/$2" "$here/tests/fuzz/$2" >"$out/$3" 2>&1; then
      tail -1 "$out/$3"
      passed=$((passed + 1))
    else
      tail -30 "$out/$3"
      status=1
      failed=$((failed + 1))
    fi
  }
  CC=clang CXX=clang++ cmake -S "$here/tests/fuzz" -B "$out/fuzz" >/dev/null
  cmake --build "$out/fuzz" -j "$jobs"
  echo "== Fuzzing the certificate parser (libFuzzer, ASan + UBSan, bounded time)"
  run_fuzz x509_crt_parse_fuzz corpus_x509 fuzz.log
  echo "== Fuzzing the saved operation state check (libFuzzer, ASan + UBSan, bounded time)"
  run_fuzz op_state_check_fuzz corpus_op_state fuzz-op-state.log

  echo "== Linux: Release (module as shipped, benchmarks built but not run)"
  cmake -S "$here" -B "$out/release" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_WERROR=ON \
    -DTOLVEX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$out/release" -j "$jobs"
fi

if [ "$lanes" = all ] || [ "$lanes" = windows ]; then
  echo "== Windows: mingw-w64 cross build, tests under wine against Linux-side emulators"
  # The emulator needs OpenSSL, which has no mingw build: the wine tests talk
  # to a native one, and the Windows development module takes its root key.
  cmake -S "$here" -B "$out/windows-native" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_WERROR=ON \
    -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$out/windows-native" -j "$jobs" --target tolvex-emulator
  "$here/scripts/windows-deps.sh" "$out/windows-deps"
  cmake -S "$here" -B "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTOLVEX_WERROR=ON \
    -DTOLVEX_WIN_DEPS_PREFIX="$out/windows-deps/prefix" \
    -DTOLVEX_NATIVE_EMULATOR="$out/windows-native/bin/tolvex-emulator" \
    -DTOLVEX_WIN_DEV_ROOT_DIR="$out/windows-native/dev-root" >/dev/null
  cmake --build "$out/windows" -j "$jobs"
  export WINEPREFIX="$out/windows/wineprefix" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # One wine server for the whole run keeps each test program cheap.
  wineserver -p 2>/dev/null || true  # one may already run for this prefix
  wineboot -i >/dev/null 2>&1 || true
  ctest --test-dir "$out/windows" -j "$jobs" --output-on-failure --timeout 300 \
    2>&1 | tee "$out/windows-ctest.log" || status=1
  count_ctest "$out/windows-ctest.log"
  wineserver -k || true
fi

echo "tests: $passed passed, $failed failed"
exit $status
