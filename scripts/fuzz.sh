#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in build-fuzz/ and runs them
# one after the other, each for the given number of seconds. The corpus grows in
# build-fuzz/corpus/<target>; a crash leaves its input as build-fuzz/<target>-crash-*.
#
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]    defaults: 60 s; fuzz-state-chunk fuzz-preset-file
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh needs clang and libclang-rt-14-dev" >&2
    exit 1
fi

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz-state-chunk fuzz-preset-file)

build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DGRUMBOLT_FUZZ=ON -DBUILD_TESTING=OFF
fi
cmake --build "$build" --target "${targets[@]}"

# The plug-in creates its preset folder in the user's data folder: keep that out of the real home.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config"

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    seeds="$build/seeds/$target"
    mkdir -p "$corpus" "$seeds"
    case "$target" in
        fuzz-preset-file) cp FactoryPresets/*.preset "$seeds/" ;;
        fuzz-state-chunk) export GRUMBOLT_FUZZ_SEED_DIR="$seeds" ;;
    esac
    echo "== $target for $seconds s"
    "$build/$target" -max_total_time="$seconds" -timeout=10 -dict=fuzz/xml.dict -artifact_prefix="$build/$target-" \
        -print_final_stats=1 "$corpus" "$seeds" || status=$?
done
exit "$status"
