#!/usr/bin/env bash
# Times the main job's command and then every stage of the test command as a new machine runs
# them: a fresh clone of one revision in a temporary folder, an empty compiler cache, fresh
# node_modules. Prints one row per stage (and per ctest test) with its wall time, its CPU time
# (user + system of every process the stage waited for; the figure that holds on a busy
# machine) and the load average when it started; then the two edit loops a developer lives in:
# one DSP source file edited, its test binary rebuilt and `ctest -R '^dsp$'` run; one page file
# edited, the page host rebuilt and that page's browser test file run.
#
# usage: scripts/stage-times.sh [--rev REV] [--keep] [--no-loops] [--stages]
#   --rev REV    the revision to time (default HEAD); e.g. --rev main for the figures before a change
#   --stages     run the test command's stages one at a time (default: the whole test command as
#                it runs, its stages overlapping, with each stage's time from its summary)
#   --keep       keep the clone and its build folders (their path is printed)
#   --no-loops   skip the edit loops
#
# A stage that fails ends the run with its log's tail. Run it on an otherwise idle machine for
# wall times worth comparing.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

rev=HEAD
keep=0
loops=1
whole=1
while [ $# -gt 0 ]; do
    case "$1" in
        --rev) rev=$2; shift ;;
        --keep) keep=1 ;;
        --no-loops) loops=0 ;;
        --stages) whole=0 ;;
        -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/stage-times.XXXXXX")
if [ "$keep" -eq 0 ]; then
    trap 'rm -rf "$work"' EXIT
fi
git clone --quiet --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout --quiet "$commit"
mkdir -p "$work/logs" "$work/ccache"
# An empty cache of its own, as on a new machine (the build's launcher passes these through).
export CCACHE_DIR="$work/ccache"
unset CCACHE_DISABLE
# No display, as on a build machine (the tests that need one start their own): a name no display
# answers to, because with DISPLAY empty the framework connects to whatever holds :0.
export DISPLAY=:none

rows=()
# time_stage NAME COMMAND...: runs the command in the clone, its output in logs/NAME.log
time_stage() {
    local name=$1
    shift
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    if ! (cd "$work/src" && /usr/bin/time -f '%e %U %S' -o "$work/logs/$name.time" "$@") > "$work/logs/$name.log" 2>&1; then
        tail -n 40 "$work/logs/$name.log" >&2
        echo "stage $name failed (log: $work/logs/$name.log)" >&2
        keep=1
        trap - EXIT
        exit 1
    fi
    local wall user sys
    read -r wall user sys < <(tail -n 1 "$work/logs/$name.time")
    rows+=("$(awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v l="$load" \
        'BEGIN { printf "| %-28s | %8.0f | %8.0f | %5s |", n, w, u + s, l }')")
    # Each ctest test's own wall time, as ctest reports it.
    while read -r test seconds; do
        rows+=("$(printf '| %-28s | %8.0f | %8s | %5s |' "  ctest $test" "$seconds" "" "")")
    done < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[^0-9]*\([0-9.]*\) sec$/\1 \2/p' "$work/logs/$name.log")
}

# The test command's stages: the revision's own list, or the fixed sequence of a test command
# that had no stages yet (a tree's build timed first, then its script with nothing left to build).
legacy_stages() {
    cat << 'EOF'
install        scripts/install-deps.sh
format         scripts/check-format.sh
release-build  scripts/build.sh
release-tests  bash -c 'cd build && ctest --output-on-failure --timeout 1200'
fuzz-build     bash -c 'CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMBOLT_FUZZ=ON -DBUILD_TESTING=OFF && cmake --build build-fuzz --target fuzz-state-chunk fuzz-preset-file fuzz-favourites fuzz-ui-settings fuzz-page-message'
fuzz           scripts/fuzz.sh 10
tsan-build     bash -c 'CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMBOLT_TSAN=ON && cmake --build build-tsan -j2'
tsan           scripts/tsan.sh
sanitize-build bash -c 'CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRUMBOLT_SANITIZE=ON && cmake --build build-sanitize'
sanitize       scripts/sanitize.sh
EOF
}

total_start=$(date +%s)
time_stage demo scripts/demo.sh
if [ "$whole" -eq 1 ] && grep -q -- '== stage times' "$work/src/scripts/test.sh"; then
    # The test command as it runs, some stages overlapping, then each stage's own time from its
    # summary.
    time_stage "test command" scripts/test.sh
    while read -r line; do
        rows+=("$(printf '| %-28s | %8s | %8s | %5s |' "  ${line%% *}" "$(echo "$line" | awk '{print $2}')" "" "")")
    done < <(sed -n '/^== stage times$/,$p' "$work/logs/test command.log" | tail -n +2)
elif grep -q -- '--list-stages' "$work/src/scripts/test.sh"; then
    (cd "$work/src" && scripts/test.sh --list-stages) > "$work/stages"
    while read -r stage; do
        time_stage "$stage" scripts/test.sh "$stage"
    done < "$work/stages"
else
    while read -r stage command; do
        time_stage "$stage" bash -c "$command"
    done < <(legacy_stages)
fi
total=$(($(date +%s) - total_start))

if [ "$loops" -eq 1 ]; then
    # Real edits (code, not a comment, so that the compiler cache cannot answer), undone after.
    dsp_file=Source/modules/rumble/RumbleEngine.cpp
    echo "namespace { [[maybe_unused]] const long stageTimesEdit = $(date +%s%N); }" >> "$work/src/$dsp_file"
    time_stage "loop: dsp file" bash -c "scripts/build.sh --target grumbolt-dsp-tests && cd build && ctest -R '^dsp\$' --output-on-failure"
    git -C "$work/src" checkout --quiet -- "$dsp_file"
    # The undone edit is built again before the next loop, which would otherwise time it too.
    (cd "$work/src" && scripts/build.sh --target grumbolt-pagehost) > "$work/logs/loop-settle.log" 2>&1

    page_file=WebUI/kit.js
    echo "// edited $(date +%s%N)" >> "$work/src/$page_file"
    time_stage "loop: page file" bash -c "scripts/build.sh --target grumbolt-pagehost && node --test tests/web/kit.test.js"
    git -C "$work/src" checkout --quiet -- "$page_file"
fi

echo
echo "Revision $(git -C "$repo" log -1 --format='%h %s' "$commit" | cut -c1-80)"
echo "$(nproc) cores; main job + test command: $((total / 60)) min $((total % 60)) s wall"
echo
echo "| stage                        |   wall s |    CPU s |  load |"
echo "|------------------------------|---------:|---------:|------:|"
printf '%s\n' "${rows[@]}"
[ "$keep" -eq 1 ] && echo "clone and logs kept in $work"
exit 0
