#!/bin/sh
# The wine prefix of the Windows build's tests, named by WINEPREFIX.
#   wine_prefix.sh ready   makes the prefix, or brings it up to date
#   wine_prefix.sh ended   ends the prefix's wineserver and waits for it
#
# A prefix whose making was cut short (a run stopped by its time limit)
# is made afresh; a folder this script did not make is left alone.
set -u
here=$(dirname "$0")
if [ -z "${WINEPREFIX:-}" ]; then
    echo "wine_prefix.sh: WINEPREFIX is not set" >&2
    exit 2
fi
wineserver=$(command -v wineserver 2>/dev/null || echo /usr/lib/wine/wineserver)
making="$WINEPREFIX/.varnett-making"
made="$WINEPREFIX/.varnett-made"

case "${1:-}" in
ready)
    if [ -f "$made" ]; then
        exec "$here/wine_run.sh" wineboot.exe --init
    fi
    if [ -f "$making" ]; then
        echo "wine_prefix.sh: $WINEPREFIX was not finished: making it afresh"
        rm -rf "$WINEPREFIX"
    elif [ -e "$WINEPREFIX" ]; then
        echo "wine_prefix.sh: $WINEPREFIX was not made here: remove it to go on" >&2
        exit 1
    fi
    mkdir -p "$WINEPREFIX" && : >"$making" || exit 1
    "$here/wine_run.sh" wineboot.exe --init || exit 1
    : >"$made" && rm -f "$making"
    ;;
ended)
    # The server is found by its socket under TMPDIR, as wine_run.sh sets it.
    export TMPDIR="$WINEPREFIX/.tmp"
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w
    ;;
*)
    echo "usage: wine_prefix.sh ready|ended" >&2
    exit 2
    ;;
esac
