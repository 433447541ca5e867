#!/bin/sh
# The wine prefix of the Windows build that the tests under wine run
# (VARNETT_WINDOWS_BUILD, set by make windows-e2e), with the HOME and XDG
# folders beside it that the Windows configure made:
#   wine_prefix_of_build.sh ready   makes the prefix, or brings it up to date
#   wine_prefix_of_build.sh ended   ends the prefix's wineserver
# Without a Windows build it skips (status 77), as the tests themselves do.
here=$(dirname "$0")
if [ -z "${VARNETT_WINDOWS_BUILD:-}" ]; then
    echo "SKIP: the tests under wine run with make windows-e2e (VARNETT_WINDOWS_BUILD names the Windows build)"
    exit 77
fi
wine=$VARNETT_WINDOWS_BUILD/wine
if [ ! -d "$wine/home" ] || [ ! -d "$wine/run" ]; then
    echo "wine_prefix_of_build.sh: $wine has no home and run folders: configure the windows preset" >&2
    exit 1
fi
export WINEPREFIX=$wine/prefix HOME=$wine/home XDG_CONFIG_HOME=$wine/home/.config \
    XDG_DATA_HOME=$wine/home/.local/share XDG_CACHE_HOME=$wine/home/.cache \
    XDG_STATE_HOME=$wine/home/.local/state XDG_RUNTIME_DIR=$wine/run DISPLAY=
exec "$here/../../cmake/wine_prefix.sh" "$@"
