#!/bin/sh
# Each GoogleTest program lists the same cases, with the same values beside
# them, every time it is asked. A parameter printed as a dump of its bytes
# shows its pointers and padding, which change from one run to the next:
# every parameter type has a printer of its own.
# Usage: check_test_listings.sh PROGRAM...
status=0
listing=$(mktemp -d)
trap 'rm -rf "$listing"' EXIT
for program in "$@"; do
    name=$(basename "$program")
    for run in 1 2; do
        "$program" --gtest_list_tests >"$listing/$run" 2>&1 ||
            { echo "$name --gtest_list_tests failed:"; cat "$listing/$run"; status=1; continue 2; }
    done
    if ! cmp -s "$listing/1" "$listing/2"; then
        echo "$name lists its cases otherwise from one run to the next:"
        diff "$listing/1" "$listing/2" | head -20
        status=1
    fi
    if grep -q -e '-byte object' "$listing/1"; then
        echo "$name prints parameters as bytes; give their types a PrintTo:"
        grep -e '-byte object' "$listing/1" | head -10
        status=1
    fi
done
[ "$status" = 0 ] && echo "$# programs, each listed the same twice"
exit $status
