#!/usr/bin/env bash
# The manual page renders without a single warning: groff with every warning
# on, mandoc's lint where mandoc is installed, and man -l, which a user would
# run on it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
page=$1

command -v groff >/dev/null || skip "groff is not installed (groff-base)"
out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $out"
[ -z "$out" ] || fail "groff warns: $out"

if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $out"
    [ -z "$out" ] || fail "mandoc -T lint: $out"
fi

if command -v man >/dev/null; then
    text=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l failed"
    for section in NAME SYNOPSIS DESCRIPTION "SCREENS AND KEYS" FILES ENVIRONMENT \
        "EXIT STATUS" "SAFE TO USE" EXAMPLES BUGS; do
        grep -qx "$section" <<<"$text" || fail "man -l shows no section $section"
    done
    ! grep -q "warning" <<<"$text" || fail "man -l warns: $text"
fi
