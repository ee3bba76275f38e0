#!/usr/bin/env bash
# Builds everything and runs the whole test suite, stage by stage; the stages named run alone
# (in the order given), e.g. `scripts/test.sh tsan-build tsan-tests`.
#
# The whole suite does not wait for the instrumented trees: they build in the background at the
# lowest priority while the Release tests and the soak run, which mostly wait on pages, windows
# and timers and leave most of the processor idle; the sanitizer stages then wait for them. Each
# stage's time is printed at the end.
#
# usage: scripts/test.sh [STAGE...]        default: every stage, in the order below
#        scripts/test.sh --list-stages
#
#   install          the Debian and npm packages (scripts/install-deps.sh)
#   format           the C++ follows .clang-format (scripts/check-format.sh --fix applies it)
#   release-build    the Release tree, build/ (scripts/build.sh)
#   release-tests    every ctest test of build/
#   conformance      the VST3 bundle under Steinberg's validator and pluginval at strictness 10
#                    (scripts/conformance.sh; the tools are in ../shared/tools)
#   ardour           the VST3 in Debian's Ardour 7 with its full GUI on a virtual display
#                    (tests/ardour/ardour_stage.py); screenshots in build/test-artefacts/ardour/
#   soak             the editor left open, short form: after two minutes nothing the page or its
#                    processes hold may keep growing (30 minutes by hand: node bench/editor-soak.mjs)
#   sanitize-build   the AddressSanitizer + UBSan tree, build-sanitize/, fuzz targets included
#   fuzz             each fuzz target for ten seconds (long runs by hand: scripts/fuzz.sh SECONDS)
#   sanitize-tests   the ctest tests of build-sanitize/ (scripts/sanitize.sh)
#   tsan-build       the ThreadSanitizer tree, build-tsan/
#   tsan-tests       the tests that use threads, under ThreadSanitizer (scripts/tsan.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(install format release-build release-tests conformance ardour soak sanitize-build fuzz sanitize-tests tsan-build tsan-tests)

# Tests of one tree run side by side, as many at a time as there are cores: each has its own
# temporary HOME, virtual display and page host.
jobs=$(nproc)

run_stage() {
    case "$1" in
        install) scripts/install-deps.sh ;;
        format) scripts/check-format.sh ;;
        release-build) scripts/build.sh ;;
        release-tests) (cd build && ctest --output-on-failure --timeout 1200 -j "$jobs") ;;
        conformance) scripts/conformance.sh ;;
        ardour) python3 tests/ardour/ardour_stage.py --build build ;;
        soak) node bench/editor-soak.mjs 4 --interval 30 --warmup 2 --check --page-only --limit 15 --count-limit 50 ;;
        sanitize-build) scripts/sanitize.sh build ;;
        fuzz) scripts/fuzz.sh 10 ;;
        sanitize-tests) scripts/sanitize.sh run ;;
        tsan-build) scripts/tsan.sh build ;;
        tsan-tests) scripts/tsan.sh run ;;
    esac
}

if [ "${1:-}" = "--list-stages" ]; then
    printf '%s\n' "${all_stages[@]}"
    exit 0
fi
stages=("${all_stages[@]}")
[ $# -gt 0 ] && stages=("$@")
for stage in "${stages[@]}"; do
    if ! printf '%s\n' "${all_stages[@]}" | grep -qx -- "$stage"; then
        echo "unknown stage: $stage (stages: ${all_stages[*]})" >&2
        exit 2
    fi
done
times=()
timed_stage() {
    local start=$SECONDS
    echo "== $1"
    run_stage "$1"
    times+=("$(printf '%-16s %5d s' "$1" $((SECONDS - start)))")
}

background=
background_log=
if [ $# -eq 0 ]; then
    for stage in install format release-build; do
        timed_stage "$stage"
    done
    background_log=$(mktemp)
    kill_tree() {
        local child
        for child in $(pgrep -P "$1"); do kill_tree "$child"; done
        kill "$1" 2>/dev/null || true
    }
    trap 'if [ -n "$background" ]; then kill_tree "$background"; fi; rm -f "$background_log"' EXIT
    echo "== sanitize-build and tsan-build in the background (output at the end of the soak)"
    background_start=$SECONDS
    (nice -n 19 scripts/sanitize.sh build && nice -n 19 scripts/tsan.sh build) > "$background_log" 2>&1 &
    background=$!
    for stage in release-tests conformance ardour soak; do
        timed_stage "$stage"
    done
    echo "== sanitize-build and tsan-build (waiting for the background build)"
    wait_start=$SECONDS
    status=0
    wait "$background" || status=$?
    background=
    cat "$background_log"
    [ "$status" -eq 0 ] || exit "$status"
    times+=("$(printf '%-16s %5d s (%d s after the soak)' "instrumented" $((SECONDS - background_start)) $((SECONDS - wait_start)))")
    stages=(fuzz sanitize-tests tsan-tests)
fi
for stage in "${stages[@]}"; do
    timed_stage "$stage"
done
echo "== stage times"
printf '%s\n' "${times[@]}"
