#!/usr/bin/env bash
# What each of the framework's compile units costs to compile in an instrumented tree at each
# optimisation level: takes every compile command of a configured tree whose source is a
# framework module file, runs it with the compiler alone (no compiler cache, the object thrown
# away) once per level given, the level's flag last on the command line so that it wins, and
# prints the CPU seconds (user + system) of each compile, one row per unit, and the totals.
# The commands keep the tree's other flags; the level "tree" adds none, which measures each
# unit at the level the tree itself gives it (what a build of the tree costs).
# CPU seconds hold on a busy machine; JOBS=N runs N compiles at a time (default 1).
#
# usage: [JOBS=N] scripts/framework-opt-cost.sh TREE [LEVEL...]     default levels: -O2 -O0
#        (TREE: a configured build folder, e.g. build-sanitize or build-tsan; its targets are
#        those the test command builds there: everything, or for build-tsan what tsan.sh builds)
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${1:?usage: scripts/framework-opt-cost.sh TREE [LEVEL...]}
shift
levels=("$@")
[ ${#levels[@]} -eq 0 ] && levels=(-O2 -O0)
targets=(all)
[ "$(basename "$tree")" = build-tsan ] && targets=(grumbolt-tests grumbolt-host-tests)

juce_modules=/usr/share/juce/modules/
work=$(mktemp -d "${TMPDIR:-/tmp}/framework-opt-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One compile command per line, the compiler cache launcher taken off.
ninja -C "$tree" -t commands "${targets[@]}" | grep -E -- " -c ${juce_modules}[^ ]+\.(c|cpp)( |$)" \
    | sed -E 's/^.* [^ ]*ccache //' | sort -u > "$work/commands"

# One job per unit and level: "index level"; each writes its CPU seconds to $work/<index><level>.
awk '{ print NR }' "$work/commands" | while read -r index; do
    for level in "${levels[@]}"; do echo "$index $level"; done
done > "$work/jobs"
compile() { # INDEX LEVEL
    local out="$work/$1$2" command
    command=$(sed -n "$1p" "$work/commands" | sed -E -e "s# -MF [^ ]+# -MF $out.d#" -e "s# -o [^ ]+# -o $out.o#")
    [ "$2" = tree ] || command+=" $2"
    if (cd "$tree" && /usr/bin/time -f '%U %S' -o "$out.time" bash -c "$command" >"$out.log" 2>&1); then
        awk '{ print $1 + $2 }' "$out.time" > "$out"
    else
        echo "failed: $(tail -n 3 "$out.log")" >&2
        echo nan > "$out"
    fi
    rm -f "$out.o"
}
export -f compile
export work tree
load_before=$(cut -d' ' -f1 /proc/loadavg)
# shellcheck disable=SC2016 # expanded by the inner shell
xargs -P "${JOBS:-1}" -L 1 bash -c 'compile "$0" "$1"' < "$work/jobs"

printf '%-64s' "unit ($(basename "$tree"), CPU s)"
printf ' %7s' "${levels[@]}"
echo
index=0
while IFS= read -r command; do
    index=$((index + 1))
    unit=$(sed -E 's/.* -MT ([^ ]+).*/\1/' <<<"$command")
    unit=${unit#CMakeFiles/}
    printf '%-64s' "${unit/usr\/share\/juce\/modules\//}"
    for level in "${levels[@]}"; do printf ' %7.1f' "$(cat "$work/$index$level")"; done
    echo
done < "$work/commands"
printf '%-64s' "total (load $load_before before, $(cut -d' ' -f1 /proc/loadavg) after)"
for level in "${levels[@]}"; do
    cat "$work"/*"$level" | awk '{ s += $1 } END { printf " %7.1f", s }'
done
echo
