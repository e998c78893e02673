#!/usr/bin/env bash
# Start-up, idle cost and stop of the built firmware: starts it in a fresh temporary folder (its
# own config.json on free ports, the data root inside the folder) and prints
#   - the time from exec to the log line "ZARN service started successfully",
#   - the resident memory after the idle period,
#   - the CPU time used during the idle period (and its share of one core),
#   - the time from SIGTERM to the process's exit.
#
# Usage: bench/firmware_start_bench.sh [firmware binary] [idle seconds]
#        (defaults: build-release/zarn, falling back to build/zarn; 60 s)
set -euo pipefail
cd "$(dirname "$0")/.."

binary="${1:-}"
if [[ -z "$binary" ]]; then
    for candidate in build-release/zarn build/zarn; do
        if [[ -x "$candidate" ]]; then binary="$candidate"; break; fi
    done
fi
idle="${2:-60}"
if [[ -z "$binary" || ! -x "$binary" ]]; then
    echo "firmware binary not found (build it first, or name it as the first argument)" >&2
    exit 2
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

folder="$(mktemp -d /tmp/zarn-bench-XXXXXX)"
pid=""
cleanup() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$folder"
}
trap cleanup EXIT

# Port 0: the listeners take ports the system chooses, so the bench runs beside a live station.
printf '{"services":{"http":{"port":0},"websocket":{"port":0}}}\n' > "$folder/config.json"

now_ns() { date +%s%N; }
clock_ticks="$(getconf CLK_TCK)"
page_kib=$(( $(getconf PAGESIZE) / 1024 ))

# utime + stime of the process in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

cd "$folder"
start_ns="$(now_ns)"
ZARN_DATA_ROOT="$folder/data" "$binary" > stdout.log 2> stderr.log &
pid=$!

started=""
for _ in $(seq 1 6000); do
    if grep -q "ZARN service started successfully" stdout.log 2>/dev/null; then started="yes"; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.01
done
ready_ns="$(now_ns)"
if [[ -z "$started" ]]; then
    echo "the firmware did not start; its last lines:" >&2
    tail -n 20 stdout.log >&2
    exit 1
fi

ticks_before="$(cpu_ticks "$pid")"
sleep "$idle"
ticks_after="$(cpu_ticks "$pid")"
rss_kib=$(( $(awk '{ print $2 }' "/proc/$pid/statm") * page_kib ))
reports="$(grep -c "=== Service Status Report ===" stdout.log || true)"

stop_ns="$(now_ns)"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
end_ns="$(now_ns)"
pid=""

cpu_ms=$(( (ticks_after - ticks_before) * 1000 / clock_ticks ))
printf 'firmware:                 %s\n' "$binary"
printf 'exec to started:          %d ms\n' $(( (ready_ns - start_ns) / 1000000 ))
printf 'resident memory after %ss idle: %d KiB\n' "$idle" "$rss_kib"
printf 'CPU time in %ss idle:     %d ms (%s %% of one core)\n' "$idle" "$cpu_ms" \
    "$(awk -v c="$cpu_ms" -v s="$idle" 'BEGIN { printf "%.2f", c / (s * 10) }')"
printf 'status reports written:   %s\n' "$reports"
printf 'SIGTERM to exit:          %d ms (exit status %d)\n' $(( (end_ns - stop_ns) / 1000000 )) "$status"
