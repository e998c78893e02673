#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, an AddressSanitizer + UndefinedBehavior-
# Sanitizer build, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"

# Durations of the phases, printed at the end.
phases=()
phase_start=$SECONDS
phase_done() {
  phases+=("$(printf '%-44s %5d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}
report_phases() {
  echo "== phase durations"
  printf '%s\n' "${phases[@]}"
  printf '%-44s %5d s\n' "total" "$SECONDS"
}
# Also when a phase fails, so that a slow or failing run shows where its time went.
trap report_phases EXIT
# The suites run in a private network namespace, so that no discovery frame a started station
# sends leaves the machine: loopback up with its multicast flag and the multicast route on it.
netns_prefix=()
if unshare -n true 2>/dev/null; then
  netns_prefix=(unshare -n sh -c 'ip link set lo up && ip link set lo multicast on &&
    ip route add 224.0.0.0/4 dev lo && exec "$@"' sh)
else
  echo "warning: no private network namespace here; the suites run on the host's network" >&2
fi
ctest_run() {
  local dir="$1"; shift
  (cd "$dir" && "${netns_prefix[@]}" ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}
# On a CI machine a build tree whose tests passed is removed before the next one is built, so
# that the three trees never need the disk at once.
done_with() {
  if [ "${CI:-}" = true ]; then rm -rf "$1"; fi
}

phase_done "setup"

echo "== layout, format and the route reference"
scripts/check_layout.sh
scripts/check_format.sh
node scripts/route_doc.mjs --check
phase_done "layout, format, route reference"

# The test builds name a maker host for the network diagnostics, which no test reaches: the tests
# put their own echo and maker hosts in place (stand-in tools, a namespace's hosts file).
test_hosts=(-DZARN_DIAG_MAKER_HOST=maker.zarn.test)
# Line tables only (-g1): backtraces and sanitizer reports keep their files and lines, and the
# builds spend about a third less time than with full debug information.
opt_flags="-O2 -g1 -DNDEBUG"
sanitizer_flags="-O1 -g1"

echo "== normal build"
scripts/build.sh build "${test_hosts[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt_flags" \
  -DZARN_WERROR=ON -DZARN_SHARED_LIBS=ON
phase_done "normal build"
ctest_run build
phase_done "normal tests"
done_with build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan "${test_hosts[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$sanitizer_flags" \
  -DZARN_SANITIZE=address,undefined -DZARN_BUILD_BENCH=OFF -DZARN_SHARED_LIBS=ON
phase_done "AddressSanitizer + UBSan build"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  ctest_run build-asan
phase_done "AddressSanitizer + UBSan tests"
done_with build-asan

echo "== ThreadSanitizer build (concurrency tests)"
scripts/build.sh build-tsan "${test_hosts[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$sanitizer_flags" \
  -DZARN_SANITIZE=thread -DZARN_BUILD_BENCH=OFF -DZARN_TESTS_CONCURRENCY_ONLY=ON -DZARN_SHARED_LIBS=ON
phase_done "ThreadSanitizer build"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  ctest_run build-tsan -L concurrency
phase_done "ThreadSanitizer tests"
done_with build-tsan

echo "== all tests passed"
