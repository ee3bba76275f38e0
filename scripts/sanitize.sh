#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang) in
# build-sanitize/ and runs the test suite there; any finding fails the run. The same tree holds
# the libFuzzer targets (scripts/fuzz.sh): our own objects (not the framework's) carry the
# fuzzer's coverage instrumentation as well, which the tests do not notice, so one sanitizer
# build serves both.
#
# usage: scripts/sanitize.sh [build [TARGET...] | run]
#   build    configure (once) and build the tree, or only the targets named
#   run      run its ctest tests (after a build)
#   neither  build, then run
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-sanitize
step=${1:-all}
shift || true

configure() {
    scripts/install-deps.sh
    if ! command -v clang++ >/dev/null; then
        echo "sanitize.sh needs clang and libclang-rt-14-dev" >&2
        exit 1
    fi
    # A tree configured before it held the fuzz targets is configured again.
    if ! grep -q '^GRUMBOLT_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null || [ ! -f "$build/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DGRUMBOLT_SANITIZE=ON -DGRUMBOLT_FUZZ=ON
    fi
}

run_tests() {
    export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/sanitizer/ubsan.supp"
    (cd "$build" && ctest --output-on-failure --timeout 1800 -j "$(nproc)")
}

case "$step" in
    build)
        configure
        if [ $# -gt 0 ]; then
            cmake --build "$build" --target "$@"
        else
            cmake --build "$build"
        fi
        ;;
    run) run_tests ;;
    all)
        configure
        cmake --build "$build"
        run_tests
        ;;
    *)
        echo "usage: scripts/sanitize.sh [build [TARGET...] | run]" >&2
        exit 2
        ;;
esac
