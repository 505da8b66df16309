#!/usr/bin/env bash
# Names every C and C++ file of the tree that the tree's .clang-format would change, and
# fails if there is one. The layout rules differ between clang-format releases, so the
# tree is kept in the form that the distribution's clang-format gives.
set -euo pipefail
clang_format=${1:?usage: check-format.sh CLANG_FORMAT [SOURCE_DIR]}
cd "${2:-$(dirname "$0")/..}"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path './build*' -prune -o \
                              \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

drift=0
for f in "${files[@]}"; do
    if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
        echo "check-format: $f differs from .clang-format (run: $clang_format -i $f)"
        drift=1
    fi
done
exit $drift
