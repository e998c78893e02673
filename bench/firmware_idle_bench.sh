#!/usr/bin/env bash
# Idle cost of the built firmware, side by side for two stations:
#   - nothing configured (the firmware on its embedded default),
#   - 16 simulated charge points in the automatic scenario (vehicles arrive, charge and leave by
#     themselves), added over the REST API as scripts/run.sh adds its two.
# Each station runs in a fresh temporary folder on free ports with the data root inside the
# folder. After a settling time the bench measures for the given number of seconds:
#   - CPU time of the process as a share of one core,
#   - wake-ups per second: voluntary context switches of all its threads (from /proc),
#   - resident memory at the start and at the end of the measurement (memory must stay flat),
#   - the number of threads,
# and prints the wake-ups and CPU time of every thread (threads of one name summed).
#
# The stations run in a private network namespace whose loopback carries multicast, so that the
# discovery server joins its group and runs as on a station (without one it would stop early and
# the figures would flatter the firmware).
#
# Bounds: nothing configured under 20 wake-ups/s and 0.1 % of one core; 16 simulated charge
# points under 0.3 %; memory flat (a run of 600 s shows it over ten minutes).
#
# Usage: bench/firmware_idle_bench.sh [firmware binary] [seconds] [simulated charge points]
#        (defaults: build-release/zarn, falling back to build/zarn; 60 s; 16)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${ZARN_IDLE_BENCH_IN_NETNS:-}" ]]; then
    if unshare -n true 2>/dev/null; then
        exec unshare -n env ZARN_IDLE_BENCH_IN_NETNS=1 bash -c 'ip link set lo up && ip link set lo multicast on &&
            ip route add 224.0.0.0/4 dev lo && exec "$0" "$@"' "$0" "$@"
    fi
    echo "warning: no private network namespace here; the discovery server may not run" >&2
fi

binary="${1:-}"
if [[ -z "$binary" ]]; then
    for candidate in build-release/zarn build/zarn; do
        if [[ -x "$candidate" ]]; then binary="$candidate"; break; fi
    done
fi
seconds="${2:-60}"
simulated="${3:-16}"
settle=5  # s after start-up (and after adding the charge points) before measuring
if [[ -z "$binary" || ! -x "$binary" ]]; then
    echo "firmware binary not found (build it first, or name it as the first argument)" >&2
    exit 2
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

clock_ticks="$(getconf CLK_TCK)"
page_kib=$(( $(getconf PAGESIZE) / 1024 ))
folders=()
pid=""
cleanup() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    for folder in "${folders[@]}"; do rm -rf "$folder"; done
}
trap cleanup EXIT

# A TCP port that nothing listens on right now, away from the range the system hands out itself.
free_port() {
    local port
    while true; do
        port=$(( 20000 + RANDOM % 12000 ))
        if ! ss -Htln "sport = :$port" 2>/dev/null | grep -q .; then echo "$port"; return; fi
    done
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { echo $(( $(awk '{ print $2 }' "/proc/$1/statm") * page_kib )); }
thread_count() { ls "/proc/$1/task" | wc -l; }
# One line per thread: id, voluntary context switches, CPU time in clock ticks, name.
thread_switches() {
    local task
    for task in /proc/"$1"/task/*; do
        local switches ticks name
        switches="$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)" || continue
        # utime and stime, fields 14 and 15; the name in parentheses may hold spaces, so the
        # fields are counted after its closing parenthesis (field 3 is then the first).
        ticks="$(sed 's/.*) //' "$task/stat" 2>/dev/null | awk '{ print $12 + $13 }')" || continue
        name="$(cat "$task/comm" 2>/dev/null)" || continue
        [[ -n "$switches" ]] && printf '%s %s %s %s\n' "${task##*/}" "$switches" "$ticks" "$name"
    done
}

# Runs one station and leaves its figures in the variables r_cpu, r_wakeups, r_rss_start,
# r_rss_end, r_threads and r_top.
measure() {
    local chargepoints="$1"
    local folder http ws
    folder="$(mktemp -d /tmp/zarn-idle-bench-XXXXXX)"
    folders+=("$folder")
    http="$(free_port)"
    ws="$(free_port)"
    while [[ "$ws" == "$http" ]]; do ws="$(free_port)"; done
    printf '{"services":{"http":{"port":%d},"websocket":{"port":%d}}}\n' "$http" "$ws" > "$folder/config.json"

    (cd "$folder" && ZARN_DATA_ROOT="$folder/data" exec "$binary" > stdout.log 2> stderr.log) &
    pid=$!
    local api="http://127.0.0.1:$http"
    local up=""
    for _ in $(seq 1 300); do
        if curl -fsS "$api/ping" > /dev/null 2>&1; then up="yes"; break; fi
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if [[ -z "$up" ]]; then
        echo "the firmware did not answer on $api; its last lines:" >&2
        tail -n 20 "$folder/stdout.log" >&2
        exit 1
    fi

    local i reply id
    for (( i = 1; i <= chargepoints; ++i )); do
        reply="$(curl -fsS -X POST "$api/simulator/add" -H 'Content-Type: application/json' \
            -d "{\"name\":\"Simulated $i\",\"current_flow\":\"ac\",\"charging_mode\":\"3f\"}")"
        id="$(printf '%s' "$reply" | sed -n 's/.*"internal_id":\([0-9]*\).*/\1/p')"
        if [[ -z "$id" ]]; then
            echo "adding simulated charge point $i failed: $reply" >&2
            exit 1
        fi
        curl -fsS -X POST "$api/simulator/action" -H 'Content-Type: application/json' \
            -d "{\"internal_id\":$id,\"action\":{\"type\":\"enable_auto\"}}" > /dev/null
    done
    sleep "$settle"

    local before after ticks_before ticks_after
    before="$(thread_switches "$pid")"
    ticks_before="$(cpu_ticks "$pid")"
    r_rss_start="$(rss_kib "$pid")"
    sleep "$seconds"
    ticks_after="$(cpu_ticks "$pid")"
    after="$(thread_switches "$pid")"
    r_rss_end="$(rss_kib "$pid")"
    r_threads="$(thread_count "$pid")"

    # Per thread: switches and CPU ticks during the measurement (a thread started meanwhile
    # counts from 0).
    local deltas
    deltas="$(awk 'NR == FNR { seen[$1] = $2; cpu[$1] = $3; next }
                   { d = $2 - (($1 in seen) ? seen[$1] : 0); c = $3 - (($1 in cpu) ? cpu[$1] : 0)
                     print d, $1, c, $4 }' \
              <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sort -rn)"
    local total
    total="$(printf '%s\n' "$deltas" | awk '{ s += $1 } END { print s + 0 }')"
    r_wakeups="$(awk -v t="$total" -v s="$seconds" 'BEGIN { printf "%.1f", t / s }')"
    r_cpu="$(awk -v t=$(( ticks_after - ticks_before )) -v c="$clock_ticks" -v s="$seconds" \
        'BEGIN { printf "%.2f", t * 100 / c / s }')"
    # Every thread name: how many threads, their wake-ups per second and CPU share, most first.
    r_top="$(printf '%s\n' "$deltas" | awk -v s="$seconds" -v hz="$clock_ticks" '
        { n[$4] += 1; w[$4] += $1; c[$4] += $3 }
        END { for (k in n) printf "%10.2f %s %d %.3f\n", w[k] / s, k, n[k], c[k] * 100 / hz / s }' |
        sort -rn | awk '{ printf "    %-16s %3d thread(s) %8.2f wake-ups/s %7.3f %% of one core\n", $2, $3, $1, $4 }')"

    kill -TERM "$pid"
    wait "$pid" || true
    pid=""
}

measure 0
idle_cpu="$r_cpu"; idle_wake="$r_wakeups"; idle_rss0="$r_rss_start"; idle_rss1="$r_rss_end"
idle_threads="$r_threads"; idle_top="$r_top"
measure "$simulated"
sim_cpu="$r_cpu"; sim_wake="$r_wakeups"; sim_rss0="$r_rss_start"; sim_rss1="$r_rss_end"
sim_threads="$r_threads"; sim_top="$r_top"

verdict() { awk -v v="$1" -v b="$2" 'BEGIN { print (v < b) ? "within" : "ABOVE" }'; }
# Memory is flat when the end is less than 1 MiB above the start.
flat() { awk -v a="$1" -v b="$2" 'BEGIN { print (b - a < 1024) ? "flat" : "GREW" }'; }

printf 'firmware: %s\n' "$binary"
printf 'measured for %s s per station, after %s s of settling\n\n' "$seconds" "$settle"
printf '%-30s %22s %22s\n' "" "nothing configured" "$simulated simulated CPs (auto)"
printf '%-30s %22s %22s\n' "CPU (% of one core)" "$idle_cpu" "$sim_cpu"
printf '%-30s %22s %22s\n' "wake-ups per second" "$idle_wake" "$sim_wake"
printf '%-30s %22s %22s\n' "resident memory at start (KiB)" "$idle_rss0" "$sim_rss0"
printf '%-30s %22s %22s\n' "resident memory at end (KiB)" "$idle_rss1" "$sim_rss1"
printf '%-30s %22s %22s\n' "threads" "$idle_threads" "$sim_threads"
printf '\nbounds: idle CPU < 0.1 %% (%s), idle wake-ups < 20/s (%s), simulated CPU < 0.3 %% (%s)\n' \
    "$(verdict "$idle_cpu" 0.1)" "$(verdict "$idle_wake" 20)" "$(verdict "$sim_cpu" 0.3)"
printf 'memory over %s s: nothing configured %s, simulated %s\n' "$seconds" \
    "$(flat "$idle_rss0" "$idle_rss1")" "$(flat "$sim_rss0" "$sim_rss1")"
printf '\nper thread, nothing configured:\n%s\n' "$idle_top"
printf 'per thread, %s simulated charge points:\n%s\n' "$simulated" "$sim_top"
