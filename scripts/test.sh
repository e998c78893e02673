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

normal_tests() { ctest_run build; }
asan_tests() {
  (
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
    ctest_run build-asan
  )
}
tsan_tests() {
  (
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
    ctest_run build-tsan -L concurrency
  )
}

# One build tree, its output in <dir>.log (the last lines are shown when it fails).
build_tree() {
  local dir="$1"; shift
  if ! scripts/build.sh "$dir" "${test_hosts[@]}" "$@" > "$dir.log" 2>&1; then
    tail -n 60 "$dir.log"
    echo "build of $dir failed (whole output in $dir.log)" >&2
    return 1
  fi
}
build_normal() {
  build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt_flags" \
    -DZARN_WERROR=ON -DZARN_SHARED_LIBS=ON
}
build_asan() {
  build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$sanitizer_flags" \
    -DZARN_SANITIZE=address,undefined -DZARN_BUILD_BENCH=OFF -DZARN_SHARED_LIBS=ON
}
build_tsan() {
  build_tree build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$sanitizer_flags" \
    -DZARN_SANITIZE=thread -DZARN_BUILD_BENCH=OFF -DZARN_TESTS_CONCURRENCY_ONLY=ON -DZARN_SHARED_LIBS=ON
}
# Runs a test suite and the next tree's build side by side: the suites mostly wait on their
# peers and time-outs, so the build fills the cores they leave idle. The build runs at a lower
# priority, so that the tests' timing stays as on an idle machine. Both must succeed.
# Each part's own duration goes to the phase list.
tests_beside_build() {
  local build_step="$1" tests_step="$2"
  local seconds_file
  seconds_file="$(mktemp)"
  (
    renice -n 10 -p "$BASHPID" > /dev/null 2>&1 || true
    begin=$SECONDS
    status=0
    "$build_step" || status=$?
    echo $((SECONDS - begin)) > "$seconds_file"
    exit "$status"
  ) &
  local build_pid=$!
  local begin=$SECONDS tests_status=0 build_status=0
  "$tests_step" || tests_status=$?
  phases+=("$(printf '  %-42s %5d s' "$tests_step" $((SECONDS - begin)))")
  wait "$build_pid" || build_status=$?
  phases+=("$(printf '  %-42s %5d s' "$build_step" "$(cat "$seconds_file" 2>/dev/null || echo 0)")")
  rm -f "$seconds_file"
  [ "$tests_status" -eq 0 ] && [ "$build_status" -eq 0 ]
}

echo "== normal build"
build_normal
phase_done "normal build"

echo "== normal tests, beside the AddressSanitizer + UndefinedBehaviorSanitizer build"
tests_beside_build build_asan normal_tests
phase_done "normal tests + ASan/UBSan build"
done_with build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests, beside the ThreadSanitizer build"
tests_beside_build build_tsan asan_tests
phase_done "ASan/UBSan tests + TSan build"
done_with build-asan

echo "== ThreadSanitizer tests (concurrency label)"
tsan_tests
phase_done "TSan tests"
done_with build-tsan

echo "== all tests passed"
