#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build tree, then runs each for the given time:
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Per target it prints the executions per second, the corpus size and the coverage, and every
# crash, leak, time-out or out-of-memory input with its bytes; ZARN_FUZZ_PARALLEL=N runs N targets
# at once. New inputs go to build-fuzz/corpus/<target>/; the seed corpus fuzz/corpus/<target>/ is
# only read. An input that crashed belongs in the seed corpus once its parser is fixed. Exit
# status 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
build="${ZARN_FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${ZARN_FUZZ_JOBS:-6}"

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DZARN_FUZZ=ON \
  -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF -DZARN_WERROR=ON "${launcher[@]}" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find fuzz -maxdepth 1 -name '*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Why a target stays below 1,000 executions per second: work that is not the parser's.
slow_reason() {
  case "$1" in
    twn4_reply) echo "every input crosses a pseudo-terminal (write, wait for delivery, read byte by byte), as a reply does on the serial line" ;;
    modbus_tcp_request) echo "every input crosses a socket pair, and the server refreshes its tables from the station's managers before each request, as it does for a master" ;;
    json_file) echo "every input is written to a file, loaded and, when it loads, saved again with its backup: the loader's own file work" ;;
    *) echo "no known cause outside the parser: look at what it does on every input" ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target's run; its row of the table (and the details of a failure) go to $build/rows/<t>.
run_target() {
  local t="$1"
  local work="$build/corpus/$t" artifacts="$build/artifacts/$t" log="$build/logs/$t.log"
  local row="$build/rows/$t"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")" "$(dirname "$row")"
  rm -f "$artifacts"/*
  local status=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  local execs line cov ft corp result=ok
  execs="$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$log" | tail -1)"
  line="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")"
  corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$line")"
  local found=("$artifacts"/*)
  if [ $status -ne 0 ] || [ -e "${found[0]}" ]; then result=FAILED; fi
  {
    printf '%-22s %10s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${corp:-?}" "${cov:-?}" "${ft:-?}" "$result"
    if [ -n "$execs" ] && [ "$execs" -lt 1000 ]; then
      echo "    below 1,000 exec/s: $(slow_reason "$t")"
    fi
    if [ "$result" = FAILED ]; then
      { grep -E 'ERROR: |runtime error|SUMMARY|Permission|No such' "$log" || true; } | head -5 | sed 's/^/    /'
      for a in "$artifacts"/*; do
        [ -e "$a" ] || continue
        echo "    input $a ($(stat -c %s "$a") bytes):"
        od -A d -t x1 -v "$a" | head -16 | sed 's/^/      /'
      done
      echo "    log: $log"
    fi
  } >"$row"
}

# ZARN_FUZZ_PARALLEL=N runs N targets at a time (one core each); the table keeps the target order.
parallel="${ZARN_FUZZ_PARALLEL:-1}"
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-22s %10s %8s %8s %8s  %s\n' target exec/s corpus cov ft result
for t in "${targets[@]}"; do
  cat "$build/rows/$t"
  if grep -q ' FAILED$' "$build/rows/$t"; then failed=1; fi
done
exit $failed
