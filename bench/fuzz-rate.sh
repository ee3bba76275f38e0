#!/usr/bin/env bash
# How many inputs per second each fuzz target runs, for two builds of the targets side by side:
# every round runs each target of each build in turn (alternating, so a busy machine's drift
# touches both alike) for SECONDS from the committed seeds in a fresh corpus and a fresh HOME,
# and prints inputs per second of wall time and per second of the process's CPU time (user and
# system), with the load average. The CPU figure holds on a loaded machine; the wall figure is
# what a run of the fuzz script gets. A short run spends much of its time starting (the
# processor, the seeds): the last column leaves that out, taking off what a run of the same
# build that only starts and reads its seeds costs (-runs=0), which is what a long run sees.
#
# Fuzzing, each build makes inputs of its own (its coverage steers it), which may cost more or
# less than the other's. FUZZ_RATE_CORPUS=DIR has every run execute the inputs of DIR instead
# (a corpus grown by an earlier run), FUZZ_RATE_REPEAT times (default 10), with no mutation:
# both builds then run the same inputs; SECONDS is not used. Replaying, the figures count the
# inputs, not libFuzzer's executions, which take in the reruns of inputs that seemed to keep memory.
#
# usage: [FUZZ_RATE_RUNS=N | FUZZ_RATE_CORPUS=DIR] bench/fuzz-rate.sh BEFORE-DIR AFTER-DIR [SECONDS] [ROUNDS] [TARGET...]
#        (a DIR holds the fuzz-* binaries, e.g. a copy of build-sanitize/ and build-sanitize/)
set -euo pipefail
cd "$(dirname "$0")/.."

before=$1 after=$2 seconds=${3:-20} rounds=${4:-2}
# FUZZ_RATE_RUNS=N runs N inputs instead of SECONDS: on a busy machine a low-priority target may
# get too little of the time limit's wall time to get past its start.
limit=-max_total_time=$seconds
[ -n "${FUZZ_RATE_RUNS:-}" ] && limit=-runs=$FUZZ_RATE_RUNS
replay=()
if [ -n "${FUZZ_RATE_CORPUS:-}" ]; then
    limit=-runs=0
    for ((i = 0; i < ${FUZZ_RATE_REPEAT:-10}; ++i)); do replay+=("$FUZZ_RATE_CORPUS"); done
fi
shift $(($# < 4 ? $# : 4))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz-state-chunk fuzz-preset-file fuzz-favourites fuzz-ui-settings fuzz-page-message)

dictOf() {
    case "$1" in
        fuzz-favourites) echo fuzz/favourites.dict ;;
        fuzz-ui-settings | fuzz-page-message) echo fuzz/json.dict ;;
        *) echo fuzz/xml.dict ;;
    esac
}

# Seconds in the form of bash's "times" (0m1.250s).
seconds() { awk -v t="$1" 'BEGIN { split(t, p, "m"); sub("s", "", p[2]); print p[1] * 60 + p[2] }'; }

run() { # BUILD-DIR TARGET [LIBFUZZER-OPTION...]: prints "runs wall-seconds cpu-seconds"
    local work inputs
    work=$(mktemp -d)
    mkdir -p "$work/corpus" "$work/home/.config"
    inputs=("$work/corpus" "fuzz/corpus/$2")
    # The start-up run (-runs=0 among the options) reads the seeds alone.
    [ ${#replay[@]} -gt 0 ] && [ $# -eq 2 ] && inputs=("${replay[@]}")
    local start=$SECONDS cpu
    # The subshell's "times" gives the CPU time of its children: the target.
    cpu=$(
        HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" UBSAN_OPTIONS=halt_on_error=1 DISPLAY=:-1 \
            "$1/$2" "$limit" "${@:3}" -timeout=10 -dict="$(dictOf "$2")" -artifact_prefix="$work/" \
            -print_final_stats=1 "${inputs[@]}" >"$work/log" 2>&1 || true
        times # in a pipe it would run in a subshell of its own, without children
    )
    cpu=$(tail -n 1 <<<"$cpu")
    local wall=$((SECONDS - start))
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | grep -o '[0-9]*$' || echo 0)
    # libFuzzer counts an input it runs again (one that ended with more allocations than it
    # began with) as a unit of its own; replaying, the inputs are known: count those instead.
    [ ${#replay[@]} -gt 0 ] && runs=$(find "${inputs[@]}" -type f | wc -l)
    read -r user system <<<"$cpu"
    echo "$runs $wall $(awk -v u="$(seconds "$user")" -v s="$(seconds "$system")" 'BEGIN { print u + s }')"
    rm -rf "$work"
}

if [ ${#replay[@]} -gt 0 ]; then
    echo "fuzz target rates, the inputs of $FUZZ_RATE_CORPUS ${#replay[@]} times per run, $rounds rounds; $(nproc) cores"
else
    echo "fuzz target rates, ${FUZZ_RATE_RUNS:+$FUZZ_RATE_RUNS inputs, not }$seconds s per run, $rounds rounds; $(nproc) cores"
fi
printf '%-20s %-7s %10s %10s %8s %14s\n' target build "inputs/s" "per CPU s" load "past start-up"
for ((r = 1; r <= rounds; ++r)); do
    for target in "${targets[@]}"; do
        for build in "$before" "$after"; do
            read -r runs wall cpu < <(run "$build" "$target")
            load=$(cut -d' ' -f1 /proc/loadavg)
            read -r runs0 _ cpu0 < <(run "$build" "$target" -runs=0)
            label=$([ "$build" = "$before" ] && echo before || echo after)
            awk -v t="$target" -v b="$label" -v n="$runs" -v w="$wall" -v c="$cpu" -v l="$load" -v n0="$runs0" -v c0="$cpu0" \
                'BEGIN { printf "%-20s %-7s %10.0f %10.0f %8s %14.0f\n", t, b, n / (w > 0 ? w : 1), n / (c > 0 ? c : 1), l,
                         (c > c0 ? (n - n0) / (c - c0) : 0) }'
        done
    done
done
