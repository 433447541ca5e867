#!/usr/bin/env bash
# The product's folders depend one way, and each only on the neighbours it
# needs: a file may include headers of its own folder and of the folders
# listed for it below, nothing else. Prints every include that is not allowed
# and fails if there is one. Tests, benchmarks and fuzzers may include
# anything.
#
# The table names a folder, or a single file where one file of a folder may
# reach further than the rest: main.cpp, the program's entry, is the one
# place that picks the real terminal as the device.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder or file   folders whose headers it may include besides its own
ALLOWED_NEIGHBOURS="
screen/platform
screen/platform/terminal  screen/platform
screen                    screen/platform
panels                    screen screen/platform
main_flow                 panels screen screen/platform
main_flow/main.cpp        main_flow screen/platform/terminal
"

# The table's row for a file: the file's own row if it has one, else its
# folder's. Prints nothing for a file outside the table.
row_for() {
    local file=$1 folder
    folder=$(dirname "$file")
    awk -v file="$file" -v folder="$folder" '
        $1 == file { print; found = 1; exit }
        $1 == folder { row = $0 }
        END { if (!found && row != "") print row }' <<<"$ALLOWED_NEIGHBOURS"
}

# Whether a file whose row is `row` may include a header in folder `to`.
allowed() {
    local row=$1 to=$2 name
    local -a names
    read -r -a names <<<"$row"
    # A folder's files include each other; a file's own row lists its folder
    # if it may.
    if [[ "${names[0]}" != *.cpp && "${names[0]}" != *.h && "$to" == "${names[0]}" ]]; then
        return 0
    fi
    for name in "${names[@]:1}"; do
        [ "$name" = "$to" ] && return 0
    done
    return 1
}

bad=0
while IFS= read -r file; do
    row=$(row_for "$file")
    if [ -z "$row" ]; then
        echo "$file: folder $(dirname "$file") has no row in the table of $0"
        bad=1
        continue
    fi
    while IFS= read -r line; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
        to=$(dirname "$target")
        if [ -z "$(row_for "$target")" ]; then
            echo "$file: includes \"$target\" from outside the product's folders"
            bad=1
        elif ! allowed "$row" "$to"; then
            echo "$file: includes \"$target\" ($to), which is not a neighbour allowed for it"
            bad=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find screen panels main_flow -name '*.cpp' -o -name '*.h' | sort)

if [ "$bad" -ne 0 ]; then
    echo "include graph: some includes reach folders not allowed for them"
    exit 1
fi
echo "include graph: every include stays within its folder's allowed neighbours"
