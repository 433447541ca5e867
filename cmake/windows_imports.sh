#!/bin/sh
# Checks that a Windows program imports nothing but DLLs that every Windows
# has: its import table, as objdump reads it, against the list below.
#   windows_imports.sh PROGRAM.exe
# Prints each DLL it imports; fails naming any other.
set -eu
program=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
# Windows's own: the kernel, the C run time (the old msvcrt or the
# Universal CRT's api sets), and the user interface's, should the console's
# bell ever need it.
allowed='^(kernel32|msvcrt|user32|api-ms-win-crt-[a-z0-9-]+|api-ms-win-core-[a-z0-9-]+|ucrtbase)\.dll$'
dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
if [ -z "$dlls" ]; then
    echo "windows_imports.sh: no import table read from $program" >&2
    exit 1
fi
bad=0
for dll in $dlls; do
    lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
    if printf '%s\n' "$lower" | grep -Eq "$allowed"; then
        echo "imports $dll"
    else
        echo "windows_imports.sh: $program imports $dll, which Windows does not have" >&2
        bad=1
    fi
done
exit $bad
