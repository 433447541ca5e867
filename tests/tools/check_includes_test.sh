#!/usr/bin/env bash
# tools/check_includes.sh on a copy of the product's folders: the tree as it
# is passes; an include from the main flow into the terminal module, one from
# a lower folder into a higher one, one into a folder that is no neighbour and
# one from the files into any part of the PC but its code page and one from
# the main flow past the files' header each fail and are named, as does a
# folder the table does not list; main.cpp may still name the terminal
# module.
set -euo pipefail
source_dir=$1
check=$source_dir/tools/check_includes.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_tree() {
    rm -rf "$work/tree" && mkdir -p "$work/tree"
    cp -r "$source_dir/screen" "$source_dir/panels" "$source_dir/files" "$source_dir/main_flow" "$work/tree/"
}

fail=0
expect_refused() { # file, include, what it shows
    copy_tree
    echo "#include \"$2\"" >>"$work/tree/$1"
    if out=$("$check" "$work/tree" 2>&1); then
        echo "not refused: $1 including $2 ($3)"
        fail=1
    elif ! grep -q "^$1: includes \"$2\"" <<<"$out"; then
        echo "refused without naming $1 and $2 ($3):"
        echo "$out"
        fail=1
    fi
}

copy_tree
"$check" "$work/tree" >/dev/null || { echo "the tree as it is was refused"; fail=1; }

expect_refused files/file_names.cpp screen/platform/terminal/terminal.h "past the seam"
expect_refused main_flow/main_loop.cpp screen/platform/terminal/cga_colours.h "past the seam"
expect_refused screen/scr.cpp panels/panels.h "upward"
expect_refused screen/platform/pc.cpp screen/scr.h "upward from the seam"
expect_refused screen/platform/terminal/terminal.cpp screen/scr.h "sideways"
expect_refused panels/help.cpp main_flow/main_flow.h "upward"
expect_refused files/document_input.cpp main_flow/main_flow.h "upward from the files"
expect_refused files/output_replacement.cpp screen/scr.h "the files into the screen"
expect_refused files/exit_guard.cpp screen/platform/pc.h "the files take only the code page"
expect_refused files/windows/win_names.cpp screen/platform/pc.h "the Windows files take only the code page"
expect_refused files/windows/win_output.cpp main_flow/main_flow.h "upward from the Windows files"
expect_refused panels/help.cpp files/files.h "sideways into the files"
expect_refused main_flow/convert.cpp files/output_stream.h "past the files' header"
expect_refused main_flow/main.cpp panels/panels.h "main.cpp names only the flow and the terminal"
expect_refused screen/field_editor.cpp support/mem_pc.h "outside the product"

# A new folder must be given its row before its files may include anything.
copy_tree
mkdir -p "$work/tree/screen/extra"
echo '#include "screen/platform/pc.h"' >"$work/tree/screen/extra/extra.cpp"
if out=$("$check" "$work/tree" 2>&1) || ! grep -q "^screen/extra/extra.cpp: folder screen/extra has no row" <<<"$out"; then
    echo "a folder outside the table was not refused:"
    echo "$out"
    fail=1
fi

exit "$fail"
