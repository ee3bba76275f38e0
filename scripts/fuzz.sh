#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in the sanitizer tree,
# build-sanitize/ (scripts/sanitize.sh), and runs them one after the other, each for the given
# number of seconds. Each target starts from its committed seeds in fuzz/corpus/<target> (read
# only) and grows its corpus in build-sanitize/corpus/<target>; a crash, a sanitizer report or a
# broken property leaves its input as build-sanitize/<target>-crash-*.
#
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]    defaults: 60 s; every target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz-state-chunk fuzz-preset-file fuzz-favourites fuzz-ui-settings fuzz-page-message)

build=build-sanitize
scripts/sanitize.sh build "${targets[@]}"

# The plug-in creates its preset folder in the user's data folder: keep that out of the real home.
# (The targets that write files there make a home of their own as well.)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config"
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
    echo "== $target for $seconds s"
    "$build/$target" -max_total_time="$seconds" -timeout=10 -dict="$dict" -artifact_prefix="$build/$target-" \
        -print_final_stats=1 "$corpus" "fuzz/corpus/$target" || status=$?
done
exit "$status"
