#!/usr/bin/env bash
# Checks that the tracked C++ files follow .clang-format; exit status 1 names the files that do
# not (with the formatter's own account of each difference), 2 when clang-format is missing.
#
# usage: scripts/check-format.sh [--fix] [FILE...]
#   --fix   rewrites the files in place instead of checking them
#   FILE    only these files (default: every tracked .h/.cpp/.mm, outside node_modules)
#
# Whole files are checked, not only changed lines: the tree is kept formatted as a whole, so a
# file either follows the style or the check says so. Different clang-format versions format
# some constructs differently; the style is tuned with clang-format 14, which
# scripts/install-deps.sh installs, and that version is preferred when several are present.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
files=()
for arg in "$@"; do
    case "$arg" in
        --fix) fix=1 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option: $arg" >&2; exit 2 ;;
        *) files+=("$arg") ;;
    esac
done

formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
        formatter="$candidate"
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "clang-format not found; scripts/install-deps.sh installs it" >&2
    exit 2
fi
if ! "$formatter" --version | grep -q "version 14\."; then
    echo "note: $("$formatter" --version) is not clang-format 14; its output may differ" >&2
fi

if [ ${#files[@]} -eq 0 ]; then
    while IFS= read -r -d '' file; do
        files+=("$file")
    done < <(git ls-files -z -- '*.h' '*.cpp' '*.mm' ':!:node_modules/*')
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ files to check" >&2
    exit 2
fi

if [ "$fix" -eq 1 ]; then
    "$formatter" -i --style=file "${files[@]}"
    echo "formatted ${#files[@]} files"
    exit 0
fi

# One run over all files: clang-format reports every difference as "file:line:col: error: ...".
if report=$("$formatter" --dry-run -Werror --style=file "${files[@]}" 2>&1); then
    echo "${#files[@]} files follow .clang-format"
    exit 0
fi
mapfile -t failed < <(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
head -n 40 <<< "$report"
echo "${#failed[@]} of ${#files[@]} files do not follow .clang-format:" >&2
printf '  %s\n' "${failed[@]}" >&2
echo "run scripts/check-format.sh --fix to format them" >&2
exit 1
