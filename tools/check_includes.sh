#!/usr/bin/env bash
# The product's folders depend one way: each may include only its own folder
# and the folders ranked below it. Prints every include that points sideways
# or upward and fails if there is one. Tests, benchmarks and fuzzers may
# include anything.
#
#   screen/platform           0  the PC seam
#   screen/platform/terminal  1  the terminal device and its pure helpers
#   screen                    2  screen layer and field editor
#   panels                    3  the fixed screens
#   main_flow                 4  the main loop and the conversion
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

rank_of() {
    case "$1" in
        screen/platform/terminal) echo 1 ;;
        screen/platform) echo 0 ;;
        screen) echo 2 ;;
        panels) echo 3 ;;
        main_flow) echo 4 ;;
        *) echo -1 ;;
    esac
}

bad=0
while IFS= read -r file; do
    from=$(dirname "$file")
    from_rank=$(rank_of "$from")
    if [ "$from_rank" -lt 0 ]; then
        echo "$file: folder $from has no rank in $0"
        bad=1
        continue
    fi
    while IFS= read -r line; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
        to=$(dirname "$target")
        to_rank=$(rank_of "$to")
        if [ "$to_rank" -lt 0 ]; then
            echo "$file: includes \"$target\" from outside the product's folders"
            bad=1
        elif [ "$to" != "$from" ] && [ "$to_rank" -ge "$from_rank" ]; then
            echo "$file: includes \"$target\" ($to, rank $to_rank) from $from (rank $from_rank)"
            bad=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find screen panels main_flow -name '*.cpp' -o -name '*.h' | sort)

if [ "$bad" -ne 0 ]; then
    echo "include graph: some includes do not point downward"
    exit 1
fi
echo "include graph: every include points to its own folder or a lower one"
