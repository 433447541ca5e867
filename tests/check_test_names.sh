#!/bin/sh
# The names ctest lists for this build: each one readable and the same on
# every build. A case of a parameterised suite named by its index, or by a
# print of its value (a byte dump, an address), changes with the table or
# with the build, and then `ctest -R NAME` and `--rerun-failed` miss it.
# Usage: check_test_names.sh CTEST BUILD_DIR
ctest=$1
build=$2
listing=$("$ctest" --test-dir "$build" -N) || exit 1
bad=$(printf '%s\n' "$listing" | grep -E 'Test +#[0-9]+: ' |
    grep -E -e '-byte object|GetParam|0x[0-9a-fA-F]{6,}|/[0-9]+( |$)')
if [ -n "$bad" ]; then
    echo "test names that change from build to build or say nothing:"
    printf '%s\n' "$bad"
    echo "give the suite a name generator (and a PrintTo for its parameter)"
    exit 1
fi
echo "$(printf '%s\n' "$listing" | grep -cE 'Test +#[0-9]+: ') names, all readable"
