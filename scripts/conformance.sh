#!/usr/bin/env bash
# Checks the built VST3 bundle with the conformance tools built for this machine, in
# ../shared/tools beside the repository: Steinberg's validator (its extensive suite) must report
# no failure, and pluginval at strictness 10 must pass, once in its own order with the editor
# and then five times in random order without it (its editor automation test alone takes ten
# seconds a run; the random seed is printed, and `--random-seed SEED` replays a run). Each tool
# runs on a virtual display of its own with a throw-away HOME (tests/webview/with-xvfb.sh).
#
# usage: scripts/conformance.sh [BUNDLE]     default: the Release tree's VST3 bundle
set -euo pipefail
cd "$(dirname "$0")/.."

tools=../shared/tools
bundle=${1:-build/GrumboltLite_artefacts/Release/VST3/Grumbolt Lite.vst3}
for tool in validator pluginval; do
    if [ ! -x "$tools/$tool" ]; then
        echo "conformance: $tools/$tool is missing (see the developer docs)" >&2
        exit 1
    fi
done
if [ ! -d "$bundle" ]; then
    echo "conformance: no bundle at $bundle (scripts/build.sh builds it)" >&2
    exit 1
fi
bundle=$(realpath "$bundle")
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

failed=0
# check NAME PASS-PATTERN COMMAND...: the command must end well and its output hold the pattern.
check() {
    local name=$1 pattern=$2
    shift 2
    local start=$SECONDS status=0
    tests/webview/with-xvfb.sh "$@" > "$logs/$name" 2>&1 || status=$?
    if [ "$status" -eq 0 ] && grep -Eq "$pattern" "$logs/$name"; then
        echo "$name: passed ($((SECONDS - start)) s)"
    else
        echo "$name: FAILED (exit status $status, $((SECONDS - start)) s); its failures and last lines:"
        grep -E "FAILED|failed|!!!|Error" "$logs/$name" | head -40
        tail -n 20 "$logs/$name"
        failed=1
    fi
}

check "validator -e" "^Result: [0-9]+ tests passed, 0 tests failed" "$tools/validator" -e "$bundle"
check "pluginval strictness 10" "^SUCCESS" \
    "$tools/pluginval" --strictness-level 10 --timeout-ms 120000 --validate "$bundle"
check "pluginval strictness 10, 5 x random order" "^SUCCESS" \
    "$tools/pluginval" --strictness-level 10 --timeout-ms 120000 --repeat 5 --randomise --skip-gui-tests --validate "$bundle"
grep -h "^Random seed" "$logs/pluginval strictness 10, 5 x random order" | head -1 || true
exit "$failed"
