#!/usr/bin/env bash
# Checks that every tracked .cpp and .h file is formatted as .clang-format says, and
# lists those that are not; the status is non-zero when there is one.
# With --fix, formats those files in place instead.
#
# Usage: scripts/check-format.sh [--fix]
# Environment: CLANG_FORMAT (the binary; default clang-format-14, else clang-format).
# .clang-format is tuned for clang-format 14: another version may format some lines
# differently, and says so below its list.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
"") ;;
--fix) fix=1 ;;
*)
    echo "usage: scripts/check-format.sh [--fix]" >&2
    exit 2
    ;;
esac

if [ -z "${CLANG_FORMAT:-}" ]; then
    if command -v clang-format-14 >/dev/null 2>&1; then
        CLANG_FORMAT=clang-format-14
    elif command -v clang-format >/dev/null 2>&1; then
        CLANG_FORMAT=clang-format
    else
        echo "check-format: clang-format is not installed (Debian package: clang-format)" >&2
        exit 1
    fi
fi

# A broken .clang-format would otherwise list every file.
if ! "$CLANG_FORMAT" --style=file --dump-config >/dev/null; then
    echo "check-format: $CLANG_FORMAT cannot read .clang-format (above)" >&2
    exit 1
fi

# The tracked files, or every one under the source folders outside a git checkout.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
    mapfile -d '' files < <(find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no .cpp or .h file found" >&2
    exit 1
fi

if [ "$fix" -eq 1 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$CLANG_FORMAT" -i --style=file
    echo "check-format: formatted ${#files[@]} files with $("$CLANG_FORMAT" --version)"
    exit 0
fi

# One line per file that formatting would change. --dry-run -Werror fails on the first
# change of each file, so each file is checked on its own.
# shellcheck disable=SC2016 # the inner script expands its own arguments
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
    '[ ! -f "$1" ] || "$0" --dry-run -Werror --ferror-limit=1 --style=file "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' \
    "$CLANG_FORMAT" | sort)

if [ -n "$unformatted" ]; then
    count=$(printf '%s\n' "$unformatted" | wc -l)
    echo "check-format: $count of ${#files[@]} files are not formatted as .clang-format says:"
    while IFS= read -r file; do
        echo "    $file"
    done <<<"$unformatted"
    echo "check-format: 'scripts/check-format.sh --fix' formats them; 'git diff' then shows the changes"
    version=$("$CLANG_FORMAT" --version)
    case "$version" in
    *" version 14."*) ;;
    *) echo "check-format: note: this is $version; .clang-format is tuned for clang-format 14" ;;
    esac
    exit 1
fi
echo "check-format: all ${#files[@]} files are formatted"
