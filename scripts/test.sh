#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, an AddressSanitizer + UndefinedBehavior-
# Sanitizer build, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs="$(nproc)"
ctest_run() {
  local dir="$1"; shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

echo "== normal build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_WERROR=ON
ctest_run build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DZARN_SANITIZE=address,undefined -DZARN_BUILD_BENCH=OFF
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest_run build-asan

echo "== ThreadSanitizer build (concurrency tests)"
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DZARN_SANITIZE=thread -DZARN_BUILD_BENCH=OFF -DZARN_TESTS_CONCURRENCY_ONLY=ON
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  ctest_run build-tsan -L concurrency

echo "== all tests passed"
