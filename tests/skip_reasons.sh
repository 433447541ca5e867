#!/bin/sh
# After ctest: which tests skipped themselves and why, from the output ctest
# kept of the last run (ctest itself shows only "Skipped"). One line for each
# reason, with how many tests gave it and the first of them.
# Usage: skip_reasons.sh BUILD_DIR
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Testing: / { test = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", test) }
    / Skipped$/ && /:[0-9]+: / { reading = 1; reason = ""; next }
    reading && /^\[  SKIPPED \] / { reading = 0; note(reason); next }
    reading { reason = reason (reason == "" ? "" : " ") $0; next }
    /^SKIP: / { note(substr($0, 7)) }
    function note(why) {
        if (why == "") why = "no reason given"
        if (!(why in count)) { order[++reasons] = why; first[why] = test }
        count[why]++
        total++
    }
    END {
        if (total == 0) exit
        print "make test: " total (total == 1 ? " test skipped itself:" : " tests skipped themselves:")
        for (i = 1; i <= reasons; i++) {
            why = order[i]
            more = count[why] > 1 ? " and " count[why] - 1 " more" : ""
            print "  " why " (" first[why] more ")"
        }
    }
' "$log"
