#!/usr/bin/env bash
# The product's folders depend one way, and each only on the neighbours it
# needs: a file may include headers of its own folder and of the folders
# listed for it below, nothing else. Prints every include that is not allowed
# and fails if there is one. Tests, benchmarks and fuzzers may include
# anything.
#
# The table names a folder, or a single file where one file of a folder may
# reach further than the rest: main.cpp and main_windows.cpp, the
# program's entries, are the only places that pick its device (the real
# terminal, the Windows console). What may be included is a folder, or a
# single header where only that one is needed: the host files use the PC's
# code page table to name files, and nothing else of the PC; the console
# takes the terminal's table of the CGA's colours; the main flow sees the
# host files through their one header.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder or file   folders (or headers) it may include besides its own
ALLOWED_NEIGHBOURS="
screen/platform
screen/platform/terminal  screen/platform
screen/platform/console   screen/platform screen/platform/terminal/cga_colours.h
screen                    screen/platform
panels                    screen screen/platform
files                     screen/platform/cp437.h
files/windows             files screen/platform/cp437.h
main_flow                 files/files.h panels screen screen/platform
main_flow/main.cpp        main_flow screen/platform/terminal
main_flow/main_windows.cpp main_flow screen/platform/console
"

# The table by its first column: what each folder or file may include.
declare -A neighbours
while read -r name allowed_names; do
    [ -n "$name" ] && neighbours[$name]=" $allowed_names "
done <<<"$ALLOWED_NEIGHBOURS"

# The row that holds for a file, in $row: the file's own if it has one, else
# its folder's; empty for a file outside the table.
row_for() {
    local file=$1
    row=""
    if [ -n "${neighbours[$file]+set}" ]; then
        row=$file
    elif [ -n "${neighbours[${file%/*}]+set}" ]; then
        row=${file%/*}
    fi
}

# Whether a file under the row `row` may include the header `target`, in
# folder `to`. A folder's files include each other; a file's own row lists
# its folder if it may.
allowed() {
    local row=$1 target=$2 to=$3
    [ "$to" = "$row" ] && return 0
    [[ "${neighbours[$row]}" == *" $to "* || "${neighbours[$row]}" == *" $target "* ]]
}

include_line='^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
bad=0
mapfile -t files < <(find screen panels files main_flow -name '*.cpp' -o -name '*.h' | sort)
for file in "${files[@]}"; do
    row_for "$file"
    if [ -z "$row" ]; then
        echo "$file: folder ${file%/*} has no row in the table of $0"
        bad=1
    fi
done
while IFS= read -r line; do
    [[ "$line" =~ $include_line ]] || continue
    file=${BASH_REMATCH[1]}
    target=${BASH_REMATCH[2]}
    row_for "$file"
    from_row=$row
    [ -n "$from_row" ] || continue
    row_for "$target"
    if [ -z "$row" ] || [[ "$target" != */* ]]; then
        echo "$file: includes \"$target\" from outside the product's folders"
        bad=1
    elif ! allowed "$from_row" "$target" "${target%/*}"; then
        echo "$file: includes \"$target\" (${target%/*}), which is not a neighbour allowed for it"
        bad=1
    fi
done < <(grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}" || true)

if [ "$bad" -ne 0 ]; then
    echo "include graph: some includes reach folders not allowed for them"
    exit 1
fi
echo "include graph: every include stays within its folder's allowed neighbours"
