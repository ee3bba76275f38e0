#!/usr/bin/env bash
# Runs the tests that wait on pages, windows, processes and hosts again and again with both cores
# busy, to find their races before a fresh machine or CI does: every page test file
# (tests/web/*.test.js, one at a time) and the ctest tests webview, webview-wm, host-editor,
# host-editor-wm, host-multi, lv2-editor and standalone of the Release tree, in rounds (each once
# per round), beside
# busy loops at normal priority. A failure's log is kept; the end is a table of failures per
# file and the plain "N passed, N failed" line. Needs the Release tree (scripts/test.sh or
# scripts/build.sh first).
#
# usage: scripts/repeat-tests.sh [--rounds N] [--load N] [--out DIR] [TEST...]
#   --rounds N   rounds (default 20)
#   --load N     busy loops beside the tests (default two per core; 0 for none)
#   --out DIR    where the failures' logs go (default out/repeat)
#   TEST         a page test file (tests/web/NAME.test.js or NAME) or a ctest name; default all
set -uo pipefail
cd "$(dirname "$0")/.."

rounds=20
load=$((2 * $(nproc)))
out=out/repeat
tests=()
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --load) load=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) tests+=("$1"); shift ;;
    esac
done

ctest_names=(webview webview-wm host-editor host-editor-wm host-multi lv2-editor standalone)
if [ ${#tests[@]} -eq 0 ]; then
    tests=(tests/web/*.test.js "${ctest_names[@]}")
fi
for i in "${!tests[@]}"; do
    t=${tests[$i]}
    if [ -f "tests/web/$t.test.js" ]; then
        tests[$i]=tests/web/$t.test.js
    elif [[ "$t" != tests/web/*.test.js ]] && ! printf '%s\n' "${ctest_names[@]}" | grep -qx -- "$t"; then
        echo "unknown test: $t (page test files in tests/web/, or one of: ${ctest_names[*]})" >&2
        exit 2
    fi
done
if [ ! -x build/grumbolt-pagehost ]; then
    echo "no Release tree in build/: run scripts/build.sh first" >&2
    exit 2
fi
mkdir -p "$out"

hogs=()
stop_load() {
    for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done
    wait "${hogs[@]}" 2>/dev/null
}
trap stop_load EXIT
for _ in $(seq 1 "$load"); do
    (while :; do :; done) &
    hogs+=($!)
done

run_one() {
    local test=$1 log=$2
    if [[ "$test" == *.test.js ]]; then
        GRUMBOLT_BUILD_DIR=$PWD/build DISPLAY= node --test "$test" > "$log" 2>&1
    else
        (cd build && ctest -R "^$test\$" --output-on-failure --timeout 1200) > "$log" 2>&1
    fi
}

# The first line that names what failed: a page test's "not ok", a GoogleTest failure.
first_failure() {
    grep -m1 -E '^not ok [0-9]+ - |^\[  FAILED  \] [A-Za-z]|Failed|Timeout' "$1" | cut -c1-160
}

declare -A failures first
passed=0
failed=0
start=$SECONDS
for round in $(seq 1 "$rounds"); do
    for test in "${tests[@]}"; do
        name=$(basename "$test" .test.js)
        log="$out/$name-round$round.log"
        t0=$SECONDS
        if run_one "$test" "$log"; then
            passed=$((passed + 1))
            rm -f "$log"
            printf 'round %d/%d  %-14s ok      %4d s\n' "$round" "$rounds" "$name" $((SECONDS - t0))
        else
            failed=$((failed + 1))
            failures[$name]="${failures[$name]:-} $round"
            first[$name]=${first[$name]:-$(first_failure "$log")}
            printf 'round %d/%d  %-14s FAILED  %4d s  (%s)\n' "$round" "$rounds" "$name" $((SECONDS - t0)) "$log"
        fi
    done
done

echo
echo "== $rounds rounds, $load busy loops, $((SECONDS - start)) s"
printf '%-16s %-16s %s\n' "test" "failed rounds" "first failure"
for test in "${tests[@]}"; do
    name=$(basename "$test" .test.js)
    printf '%-16s %-16s %s\n' "$name" "${failures[$name]:- -}" "${first[$name]:-}"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
