#!/usr/bin/env bash
# Runs every libFuzzer target built in <build_dir>/fuzz for <seconds> seconds
# each, starting from its seed corpus in fuzz/corpus/<name without _fuzz>/.
# The fuzzers grow a working copy of the corpus in a temporary folder, so the
# committed seeds stay small. Prints the executions of each target; exits
# non-zero when a target crashes or finds a failing input, which is kept in
# <build_dir>/fuzz/artifacts/. With FUZZ_MERGE=1 the inputs that reach new
# code are merged back into the committed corpus (make fuzz-corpus).
#
#   fuzz/run_fuzz.sh build/fuzz 60
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 <build_dir> <seconds>" >&2
    exit 2
fi
build_dir=$1
seconds=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$build_dir/fuzz/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
targets=("$build_dir"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
    echo "no *_fuzz executables in $build_dir/fuzz (build the fuzz preset first)" >&2
    exit 2
fi

failed=0
for target in "${targets[@]}"; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    seeds="$repo/fuzz/corpus/${name%_fuzz}"
    corpus="$work/$name"
    mkdir -p "$corpus"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    log="$work/$name.log"
    "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    size=$(find "$corpus" -type f | wc -l)
    if [ $status -eq 0 ]; then
        echo "$name: ${runs:-?} executions in ${seconds} s, corpus ${size} inputs"
        if [ "${FUZZ_MERGE:-0}" = 1 ]; then
            mkdir -p "$seeds"
            "$target" -merge=1 "$seeds" "$corpus" >"$log.merge" 2>&1
            echo "$name: committed corpus now $(find "$seeds" -type f | wc -l) inputs"
        fi
    else
        echo "$name: FAILED (status $status) after ${runs:-?} executions"
        grep -E "ERROR|SUMMARY|Test unit written|==[0-9]+==" "$log" | head -n 20
        failed=1
    fi
done
exit $failed
