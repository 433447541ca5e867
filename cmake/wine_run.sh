#!/bin/sh
# Runs a Windows program under wine64: the emulator of the Windows build.
#
# It runs only in a prefix the caller set up for itself (WINEPREFIX, with
# HOME and the XDG folders beside it), never in the user's ~/.wine, and
# keeps wine's own messages off unless WINEDEBUG asks for them. wine64 is
# found on the PATH or where Debian keeps it (/usr/lib/wine).
if [ -z "${WINEPREFIX:-}" ]; then
    echo "wine_run.sh: WINEPREFIX is not set: give the run a prefix of its own" >&2
    exit 2
fi
# wine keeps its server's socket in a folder under TMPDIR, which outlives
# the server: inside the prefix, nothing is left in the machine's /tmp.
export TMPDIR="$WINEPREFIX/.tmp"
mkdir -p "$TMPDIR" || exit 2
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko install dialog when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
for wine in "$(command -v wine64 2>/dev/null)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
    if [ -n "$wine" ] && [ -x "$wine" ]; then
        exec "$wine" "$@"
    fi
done
echo "wine_run.sh: wine64 not found: apt-get install wine64" >&2
exit 2
