#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (clang) in build-tsan/ and runs the ones that start
# threads or run the framework's message loop against another thread: state saves during
# processing and the rest of the VST3 host tests (short stress form), preset notifications
# and program changes from other threads, the timing log ring, the editor timer against a
# running audio thread and the page host, and eight instances with their editors in one host
# process. Any report fails the run; tests/sanitizer/tsan.supp lists the few races inside the
# framework that are not ours.
# Only the programs it runs are built (and what they load).
#
# usage: scripts/tsan.sh [build | run]     default: build, then run
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tsan
step=${1:-all}

if [ "$step" = build ] || [ "$step" = all ]; then
    scripts/install-deps.sh
    if ! command -v clang++ >/dev/null; then
        echo "tsan.sh needs clang and libclang-rt-14-dev" >&2
        exit 1
    fi
    if [ ! -f "$build/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMBOLT_TSAN=ON
    fi
    cmake --build "$build" --target grumbolt-tests grumbolt-host-tests
fi
if [ "$step" = build ]; then
    exit 0
elif [ "$step" != run ] && [ "$step" != all ]; then
    echo "usage: scripts/tsan.sh [build | run]" >&2
    exit 2
fi

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:print_suppressions=1:suppressions=$PWD/tests/sanitizer/tsan.supp"

# Without a display: a name none answers to (with DISPLAY empty the framework would try :0).
export DISPLAY=:none

# The unit tests that involve threads (the binary makes its own temporary HOME).
unit_filter='BlockTimingLog.*:ProcessorTimer.*:EditorTimer.*:Editor.*:WebRelays.*:WebBrowser.*'
unit_filter+=':Preset*:PluginState.*:Undo.*:HostPrograms.*:PageHost.*'
"$build/grumbolt-tests" --gtest_filter="$unit_filter"

# The VST3 host tests load the built bundle; they make their own temporary HOME too.
GRUMBOLT_STRESS_SECONDS=${GRUMBOLT_STRESS_SECONDS:-0.7} \
    "$build/grumbolt-host-tests_artefacts/RelWithDebInfo/grumbolt-host-tests" \
    --plugin="$build/GrumboltLite_artefacts/RelWithDebInfo/VST3/Grumbolt Lite.vst3"

# Eight instances with their editors in one host process (ctest host-multi), short form, on a
# virtual display: the editors' helpers and pages are real, only the host process is instrumented.
GRUMBOLT_MULTI_SECONDS=${GRUMBOLT_MULTI_SECONDS:-10} tests/webview/with-xvfb.sh \
    "$build/grumbolt-host-tests_artefacts/RelWithDebInfo/grumbolt-host-tests" \
    --plugin="$build/GrumboltLite_artefacts/RelWithDebInfo/VST3/Grumbolt Lite.vst3" --gtest_filter='MultiInstance.*'
