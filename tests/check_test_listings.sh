#!/bin/sh
# Each GoogleTest program lists the same cases, with the same values beside
# them, every time it is asked. A parameter printed as a dump of its bytes
# shows its pointers and padding, which change from one run to the next:
# every parameter type has a printer of its own.
# The listings, and the programs' HOME and XDG folders, go in WORK_DIR.
# Usage: check_test_listings.sh WORK_DIR PROGRAM...
status=0
listing=$1
shift
rm -rf "$listing"
mkdir -p "$listing/home"
export HOME=$listing/home XDG_CONFIG_HOME=$listing/home/.config XDG_CACHE_HOME=$listing/home/.cache
export XDG_DATA_HOME=$listing/home/.local/share XDG_RUNTIME_DIR=$listing/home/run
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
