#!/bin/sh
# Packs the Windows program: varnett.exe, the licence and the manual as
# plain text, all with CR LF line ends where they are text.
#   windows_zip.sh PROGRAM.exe SOURCE_DIR STAGE_DIR ZIP
# The import table is checked first: a program that needs a DLL Windows
# does not have is not packed.
set -eu
program=$1 source=$2 stage=$3 zip=$4
here=$(dirname "$0")
"$here/windows_imports.sh" "$program"
rm -rf "$stage"
mkdir -p "$stage" "$(dirname "$zip")"
# Stored in the zip with the time of the last commit, where there is one,
# so that the same tree gives the same zip; strip writes that time into the
# program's header too.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || date +%s)}
# Without its debugging information, which stays in the build's copy.
SOURCE_DATE_EPOCH=$stamp ${STRIP:-x86_64-w64-mingw32-strip} -o "$stage/varnett.exe" "$program"
sed 's/$/\r/' "$source/LICENSE" >"$stage/LICENSE.txt"
# The manual page as a terminal shows it, without its overstrikes.
groff -man -Tascii -P -c -P -b -P -u "$source/docs/varnett.1" 2>/dev/null | sed 's/$/\r/' \
    >"$stage/varnett.txt"
[ -s "$stage/varnett.txt" ] || { echo "windows_zip.sh: the manual came out empty" >&2; exit 1; }
rm -f "$zip"
touch -d "@$stamp" "$stage" "$stage"/*
folder=$(basename "$stage")
(cd "$(dirname "$stage")" &&
    zip -q -X "$zip" "$folder/" "$folder/varnett.exe" "$folder/LICENSE.txt" "$folder/varnett.txt")
echo "$zip: $(wc -c <"$zip") bytes"
