#!/usr/bin/env bash
# Lays out every C++ source of the project with clang-format 14 and .clang-format.
#   scripts/format.sh            reformat in place
#   scripts/format.sh --check    change nothing; list each file that is not laid out, exit 1 if any
# Files: the tracked *.cpp/*.h under the source folders, except generated ones.
# After a whole-tree reformat, add its commit to .git-blame-ignore-revs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Other clang-format versions lay some constructs out differently, so the check
# would flip between machines; insist on the one the layout was made with.
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
  echo "format: $CLANG_FORMAT not found (run scripts/install-deps.sh)" >&2
  exit 2
fi
if ! "$CLANG_FORMAT" --version | grep -q 'version 14\.'; then
  echo "format: $CLANG_FORMAT is not clang-format 14: $("$CLANG_FORMAT" --version)" >&2
  exit 2
fi

SOURCE_DIRS=(lib src tools tests bench fuzz ext)
# Generated files, rewritten by their generator (scripts/gen_icons.py).
EXCLUDE_RE='^lib/ZtLib/IconsTable\.cpp$'

mapfile -t files < <(git ls-files -- "${SOURCE_DIRS[@]/%//*.cpp}" "${SOURCE_DIRS[@]/%//*.h}" |
                     grep -v -E "$EXCLUDE_RE" | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no sources found" >&2
  exit 2
fi

if [ "${1:-}" = "--check" ]; then
  # One clang-format per file, so that each file that would change is named on
  # one line of its own (a short write to a pipe is never split).
  mapfile -t bad < <(printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P 4 sh -c '"$0" --style=file --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' \
      "$CLANG_FORMAT" | sort)
  if [ ${#bad[@]} -ne 0 ]; then
    echo "format: ${#bad[@]} of ${#files[@]} files are not laid out as .clang-format says:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "format: run scripts/format.sh to fix them" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files laid out as .clang-format says"
  exit 0
elif [ $# -ne 0 ]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi

printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P 4 "$CLANG_FORMAT" --style=file -i
echo "format: laid out ${#files[@]} files"
