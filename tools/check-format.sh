#!/usr/bin/env bash
# Checks that every tracked C++ source (*.cpp, *.h) is laid out as
# .clang-format says. Prints a unified diff for each file that differs (what
# clang-format would change) and exits non-zero if any does. Changes nothing.
#
# Generated sources are never tracked; anything under a build*/ directory is
# skipped as well. Outside a git checkout, the files are found on disk.
#
# Optional environment: CLANG_FORMAT (the program, default clang-format).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
style="$repo/.clang-format"

log_name=check-format
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"

if ! command -v "$clang_format" >/dev/null 2>&1; then
    say "$clang_format not found (tools/setup.sh installs it)"
    exit 2
fi
if [ ! -f "$style" ]; then
    say "$style is missing"
    exit 2
fi

cd "$repo" || exit 2
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -Ev '(^|/)build[^/]*/')
else
    mapfile -t files < <(find . -path './build*' -prune -o -path '*/.*' -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
    say "no C++ files found"
    exit 2
fi

differing=0
for f in "${files[@]}"; do
    # diff's status says whether the file differs; its output goes out as is.
    "$clang_format" --style="file:$style" "$f" | diff -u --label "a/$f" --label "b/$f" "$f" -
    status=("${PIPESTATUS[@]}")
    if [ "${status[0]}" -ne 0 ]; then
        say "$clang_format failed on $f"
        differing=$((differing + 1))
    elif [ "${status[1]}" -ne 0 ]; then
        differing=$((differing + 1))
    fi
done

say "$("$clang_format" --version | head -n 1)"
if [ "$differing" -ne 0 ]; then
    say "$differing of ${#files[@]} files differ from .clang-format"
    exit 1
fi
say "all ${#files[@]} files match .clang-format"
