#!/usr/bin/env bash
# Times the conversion of the real program against dd copying the same file.
#
#   bench/run_bench.sh [path/to/varnett]      (make bench passes the release build)
#
# Documents of 79-character lines with CR LF (1 MiB and 1 GiB) are made in
# build/bench-data (or $VARNETT_BENCH_DATA), on the same disk as the copies.
# For each size and round, with the page cache warm, every timed run starts
# alike: the earlier outputs removed, sync, and a second's rest, so that no
# run pays for the writeback of the one before it.
#   - dd bs=1M conv=fsync copies the document into a new file in the same
#     folder and flushes it to disk, as the program flushes its output before
#     the rename; plain dd bs=1M (no flush) is timed too. Their times are the
#     ones dd reports itself (the copy loop and the flush, without starting dd);
#   - the real program runs in an 80x25 pseudo-terminal (bench/pty_convert),
#     gets its keys (two for the opening, the input name, ENTER, the output
#     name, ENTER, then ESC at the again prompt), and the conversion is timed
#     by the file system: from the creation of the program's temporary output
#     file (input opened, output checked) to the rename of the finished file
#     over the output name (every record written and flushed, the file
#     closed). The opening, the pauses and the farewell are outside this window.
#   - peak memory is the program's VmHWM, read from /proc just after the
#     conversion and again before it is told to quit.
# The median of the rounds is printed, with the ratio of the program's time to
# each dd's. A 1 MiB conversion is over within a few milliseconds, too soon
# for the file-system timing; its time comes from the same conversion run
# inside a process on the in-memory PC (convert_bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
varnett=$(realpath "${1:-$root/build/release/bin/varnett}")
bin=$(dirname "$varnett")
driver=$bin/pty_convert
core=$bin/convert_bench
data=${VARNETT_BENCH_DATA:-$root/build/bench-data}
rounds=${ROUNDS:-3}

for tool in "$varnett" "$driver" "$core"; do
    [[ -x $tool ]] || { echo "missing $tool (build with VARNETT_BENCH=ON)" >&2; exit 1; }
done
mkdir -p "$data"
cd "$data"
rm -f COPY OUT.TXT .varnett-*

free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if (( free_kib < 4 * 1024 * 1024 )); then
    echo "need 4 GiB free in $data, have $((free_kib / 1024)) MiB" >&2
    exit 1
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

settle() {
    rm -f COPY OUT.TXT
    sync
    sleep 1
}

# Seconds as dd reports them for a copy of $1 into COPY, with extra options.
dd_seconds() {
    local line
    line=$(LC_ALL=C dd if="$1" of=COPY bs=1M "${@:2}" 2>&1 | grep 'copied')
    sed -E 's/.*copied, ([0-9.e+-]+) s.*/\1/' <<<"$line"
}

bench_size() {
    local name=$1 mib=$2
    local bytes=$((mib * 1024 * 1024))
    if [[ ! -f $name || $(stat -c %s "$name") -ne $bytes ]]; then
        "$core" make "$name" "$mib"
    fi
    cat "$name" >/dev/null # warm the page cache
    local sync_times=() dd_times=() conv_times=() peaks=() round line
    for ((round = 1; round <= rounds; ++round)); do
        settle
        sync_times+=("$(dd_seconds "$name" conv=fsync)")
        settle
        dd_times+=("$(dd_seconds "$name")")
        settle
        line=$("$driver" "$varnett" "$data" "$name" OUT.TXT)
        peaks+=("$(sed -E 's/.*peak_rss_kib=([0-9-]+).*/\1/' <<<"$line")")
        if ((mib >= 64)); then
            conv_times+=("$(sed -E 's/.*seconds=([0-9.]+) .*/\1/' <<<"$line")")
        else
            # A small conversion ends before the driver is scheduled to see the
            # temporary file appear, so its time is taken inside the process
            # (the same conversion on the in-memory PC, real files).
            settle
            line=$("$core" convert "$data" "$name" OUT.TXT)
            conv_times+=("$(sed -E 's/.* in ([0-9.]+) s:.*/\1/' <<<"$line")")
        fi
        [[ $(stat -c %s OUT.TXT) -eq $((bytes / 81 * 82 + (bytes % 81 ? 82 : 0))) ]] ||
            { echo "OUT.TXT has the wrong size" >&2; exit 1; }
    done
    settle
    local sync_s dd_s conv_s peak spread
    sync_s=$(printf '%s\n' "${sync_times[@]}" | median)
    dd_s=$(printf '%s\n' "${dd_times[@]}" | median)
    conv_s=$(printf '%s\n' "${conv_times[@]}" | median)
    peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
    spread=$(printf '%s\n' "${conv_times[@]}" | sort -g | tr '\n' ' ')
    awk -v n="$name" -v b="$bytes" -v s="$sync_s" -v d="$dd_s" -v c="$conv_s" -v p="$peak" \
        -v r="$spread" 'BEGIN {
        printf "%-9s median: dd conv=fsync %7.4f s, dd %7.4f s, varnett %7.4f s %5.0f MB/s | ratio to dd conv=fsync %4.2f, to dd %4.2f | peak RSS %4.2f MiB | varnett runs: %s\n",
            n, s, d, c, b / 1e6 / c, c / s, c / d, p / 1024, r }'
}

echo "VARNETT conversion against dd bs=1M (with conv=fsync and without), median of $rounds rounds, data in $data"
bench_size IN1M.DOC 1
bench_size IN1G.DOC 1024
echo "The conversion alone on the in-memory PC (no terminal):"
settle
"$core" convert "$data" IN1G.DOC OUT.TXT
settle
