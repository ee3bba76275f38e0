#!/usr/bin/env bash
# Counts what the test command compiles, tree by tree, for one revision: configures each build
# tree the revision's test command builds (in a fresh clone, nothing compiled) and counts the
# compile commands ninja would run for the targets that tree builds, split into the framework's
# module sources, the framework's plug-in format wrappers (one small file per format and
# plug-in target, most of it compiled away) and everything else (ours, the generated resource
# tables, the precompiled headers). A figure that does not depend on how busy the machine is;
# compare two revisions, e.g. `scripts/compile-units.sh --rev main` and `scripts/compile-units.sh`.
#
# usage: scripts/compile-units.sh [--rev REV]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

rev=HEAD
while [ $# -gt 0 ]; do
    case "$1" in
        --rev) rev=$2; shift ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/compile-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout --quiet "$commit"
# The page library the configure step copies (it checks that it is there).
ln -s "$repo/node_modules" "$work/src/node_modules"

# One line per tree: folder, compiler (gcc or clang), cmake options, targets ("all": everything).
trees() {
    if grep -q -- '--list-stages' "$work/src/scripts/test.sh"; then
        cat << 'EOF'
build gcc -DCMAKE_BUILD_TYPE=Release all
build-sanitize clang -DCMAKE_BUILD_TYPE=RelWithDebInfo;-DGRUMBOLT_SANITIZE=ON;-DGRUMBOLT_FUZZ=ON all
build-tsan clang -DCMAKE_BUILD_TYPE=RelWithDebInfo;-DGRUMBOLT_TSAN=ON grumbolt-tests;grumbolt-host-tests
EOF
    else
        cat << 'EOF'
build gcc -DCMAKE_BUILD_TYPE=Release all
build-fuzz clang -DCMAKE_BUILD_TYPE=RelWithDebInfo;-DGRUMBOLT_FUZZ=ON;-DBUILD_TESTING=OFF fuzz-state-chunk;fuzz-preset-file;fuzz-favourites;fuzz-ui-settings;fuzz-page-message
build-tsan clang -DCMAKE_BUILD_TYPE=RelWithDebInfo;-DGRUMBOLT_TSAN=ON all
build-sanitize clang -DCMAKE_BUILD_TYPE=RelWithDebInfo;-DGRUMBOLT_SANITIZE=ON all
EOF
    fi
}

juce_modules=/usr/share/juce/modules/
total_framework=0
total_wrappers=0
total_other=0
echo "Revision $(git -C "$repo" log -1 --format='%h %s' "$commit" | cut -c1-80)"
echo
echo "| tree             | framework modules | format wrappers | other units |"
echo "|------------------|------------------:|----------------:|------------:|"
while read -r tree compiler options targets; do
    IFS=';' read -r -a option_list <<< "$options"
    IFS=';' read -r -a target_list <<< "$targets"
    env=()
    [ "$compiler" = clang ] && env=(CC=clang CXX=clang++)
    if ! (cd "$work/src" && env "${env[@]}" cmake -S . -B "$tree" -G Ninja "${option_list[@]}") > "$work/$tree.log" 2>&1; then
        tail -n 20 "$work/$tree.log" >&2
        exit 1
    fi
    # Every compile command of the targets, by the source file it compiles.
    ninja -C "$work/src/$tree" -t commands "${target_list[@]}" | grep -E -- ' -c [^ ]+\.(c|cpp|cc|mm|cxx)( |$)' \
        | sed -E 's/.* -c ([^ ]+).*/\1/' > "$work/$tree.units"
    wrappers=$(grep -c "^${juce_modules}juce_audio_plugin_client/" "$work/$tree.units" || true)
    framework=$(($(grep -c "^$juce_modules" "$work/$tree.units" || true) - wrappers))
    other=$(($(wc -l < "$work/$tree.units") - framework - wrappers))
    total_framework=$((total_framework + framework))
    total_wrappers=$((total_wrappers + wrappers))
    total_other=$((total_other + other))
    printf '| %-16s | %17d | %15d | %11d |\n' "$tree" "$framework" "$wrappers" "$other"
done < <(trees)
printf '| %-16s | %17d | %15d | %11d |\n' "all trees" "$total_framework" "$total_wrappers" "$total_other"
