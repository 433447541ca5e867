#!/bin/sh
# The names ctest lists for the GoogleTest programs of this build, as their
# discovery wrote them down: each one readable and the same on every build.
# A case of a parameterised suite named by its index, or by a print of its
# value (a byte dump, an address), changes with the table or with the
# build, and then `ctest -R NAME` and `--rerun-failed` miss it. The names
# are read from the discovery's files rather than from `ctest -N`, which
# would overwrite the log of the run this check is part of.
# Usage: check_test_names.sh BUILD_DIR
build=$1
names=$(find "$build" -name '*_tests.cmake' -exec sed -n 's/^add_test(\[=\[\(.*\)\]=\] .*/\1/p' {} +)
[ -n "$names" ] || { echo "no test names found under $build"; exit 1; }
bad=$(printf '%s\n' "$names" | grep -E -e '-byte object|GetParam|0x[0-9a-fA-F]{6,}|/[0-9]+$')
if [ -n "$bad" ]; then
    echo "test names that change from build to build or say nothing:"
    printf '%s\n' "$bad"
    echo "give the suite a name generator (and a PrintTo for its parameter)"
    exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) names, all readable"
