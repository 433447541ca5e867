#!/bin/sh
# Stands in for objdump -p in the import check's tests: prints an import
# table naming the DLLs in FAKE_DLLS, one "DLL Name:" line each.
for dll in $FAKE_DLLS; do
    printf '\tDLL Name: %s\n' "$dll"
done
