#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in the sanitizer tree,
# build-sanitize/ (scripts/sanitize.sh), and runs them one after the other, each for the given
# number of seconds. Each target starts from its committed seeds in fuzz/corpus/<target> (read
# only) and grows its corpus in build-sanitize/corpus/<target>; a crash, a sanitizer report or a
# broken property leaves its input as build-sanitize/<target>-crash-*.
#
# A target runs in as many processes at once as the machine has cores (FUZZ_WORKERS=N sets the
# number): each is a fuzzer of its own, in a home of its own, and all grow the one corpus, each
# taking up what the others add (libFuzzer reads the corpus folder again every second). Their
# output is shown with the worker's number in front. The first to fail stops the others; the
# run ends with the inputs all of them ran, per second.
#
# usage: [FUZZ_WORKERS=N] scripts/fuzz.sh [SECONDS] [TARGET...]    defaults: 60 s; every target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz-state-chunk fuzz-preset-file fuzz-favourites fuzz-ui-settings fuzz-page-message)

build=build-sanitize
scripts/sanitize.sh build "${targets[@]}"

workers=${FUZZ_WORKERS:-$(nproc)}
if ! [[ "$workers" =~ ^[1-9][0-9]*$ ]]; then
    echo "FUZZ_WORKERS must be a whole number of processes, not '$workers'" >&2
    exit 2
fi

# The plug-in creates its preset folder in the user's data folder: keep that out of the real home
# (a home per worker, so that two starting processes do not make the same folder at once; the
# targets that write files there make a home of their own as well).
work=$(mktemp -d)
pids=()
stop_workers() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
trap 'stop_workers; wait; rm -rf "$work"' EXIT
# No display: a name none answers to (with DISPLAY empty the framework would try :0).
export DISPLAY=:none

# Undefined behaviour is a finding like a crash, not a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    case "$target" in
        fuzz-favourites) dict=fuzz/favourites.dict ;;
        fuzz-ui-settings | fuzz-page-message) dict=fuzz/json.dict ;;
        *) dict=fuzz/xml.dict ;;
    esac
    echo "== $target for $seconds s, $workers worker(s)"
    start=$SECONDS
    pids=()
    for ((w = 1; w <= workers; ++w)); do
        home="$work/home-$w"
        mkdir -p "$home/.config"
        HOME="$home" XDG_CONFIG_HOME="$home/.config" \
            "$build/$target" -max_total_time="$seconds" -timeout=10 -dict="$dict" -artifact_prefix="$build/$target-" \
            -print_final_stats=1 "$corpus" "fuzz/corpus/$target" > "$work/$target-$w.log" 2>&1 &
        pids+=($!)
        # Shown as it is written, until the worker has ended.
        tail -n +1 --pid=$! -f "$work/$target-$w.log" | sed -u "s/^/[$w] /" &
    done
    # The first worker to fail stops the others: its finding is the run's result.
    failed=0
    while [ ${#pids[@]} -gt 0 ]; do
        ended=
        rc=0
        wait -n -p ended "${pids[@]}" || rc=$?
        for i in "${!pids[@]}"; do
            if [ "${pids[$i]}" = "$ended" ]; then unset 'pids[i]'; fi
        done
        pids=("${pids[@]}")
        if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
            failed=$rc
            stop_workers
        fi
    done
    wait # the rest of the output
    runs=$(cat "$work/$target"-*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ n += $1 } END { print n + 0 }')
    elapsed=$((SECONDS - start))
    echo "== $target: $runs inputs in $elapsed s by $workers worker(s), $((runs / (elapsed > 0 ? elapsed : 1))) per second"
    if [ "$failed" -ne 0 ]; then
        echo "== $target FAILED (exit status $failed): the input is in $build/$target-*" >&2
        status=$failed
    fi
done
exit "$status"
