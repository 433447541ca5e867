#!/usr/bin/env bash
# Times the conversion of the real program against dd copying the same file.
#
#   bench/run_bench.sh [path/to/varnett]      (make bench passes the release build)
#
# Documents of 79-character lines with CR LF (1 MiB and 1 GiB) are made in
# build/bench-data (or $VARNETT_BENCH_DATA), on the same disk as the copies.
# For each size and round, with the page cache warm and nothing dirty:
#   - dd bs=1M copies the document into a new file in the same folder; its
#     time is the one dd reports itself (the copy loop, without starting dd);
#   - the real program runs in an 80x25 pseudo-terminal (bench/pty_convert),
#     gets its keys (two for the opening, the input name, ENTER, the output
#     name, ENTER, then ESC at the again prompt), and the conversion is timed
#     by the file system: from the creation of the program's temporary output
#     file (input opened, output checked) to the rename of the finished file
#     over the output name (every record written and the file closed). The
#     opening, the pauses and the farewell are outside this window.
#   - peak memory is the program's VmHWM, read from /proc just after the
#     conversion and again before it is told to quit.
# The median of the rounds is printed. A 1 MiB conversion is over within two
# milliseconds, too soon for the file-system timing; its time comes from the
# same conversion run inside a process on the in-memory PC (convert_bench).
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
}

bench_size() {
    local name=$1 mib=$2
    local bytes=$((mib * 1024 * 1024))
    if [[ ! -f $name || $(stat -c %s "$name") -ne $bytes ]]; then
        "$core" make "$name" "$mib"
    fi
    cat "$name" >/dev/null # warm the page cache
    local dd_times=() conv_times=() peaks=() round line
    for ((round = 1; round <= rounds; ++round)); do
        # The first write of a fresh gigabyte after another program's file was
        # removed runs at half speed on this file system, so dd gets an
        # untimed run first and is timed right after removing its own copy.
        settle
        dd if="$name" of=COPY bs=1M 2>/dev/null
        settle
        line=$(LC_ALL=C dd if="$name" of=COPY bs=1M 2>&1 | grep 'copied')
        dd_times+=("$(sed -E 's/.*copied, ([0-9.e+-]+) s.*/\1/' <<<"$line")")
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
    local dd_s conv_s dd_best conv_best peak
    dd_s=$(printf '%s\n' "${dd_times[@]}" | median)
    conv_s=$(printf '%s\n' "${conv_times[@]}" | median)
    dd_best=$(printf '%s\n' "${dd_times[@]}" | sort -g | head -1)
    conv_best=$(printf '%s\n' "${conv_times[@]}" | sort -g | head -1)
    peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
    awk -v n="$name" -v b="$bytes" -v d="$dd_s" -v c="$conv_s" -v p="$peak" \
        -v db="$dd_best" -v cb="$conv_best" 'BEGIN {
        printf "%-9s median: dd %7.4f s %5.0f MB/s, varnett %7.4f s %5.0f MB/s, ratio %4.2f | best: ratio %4.2f | peak RSS %4.2f MiB\n",
            n, d, b / 1e6 / d, c, b / 1e6 / c, c / d, cb / db, p / 1024 }'
}

echo "VARNETT conversion against dd bs=1M, median of $rounds rounds, data in $data"
bench_size IN1M.DOC 1
bench_size IN1G.DOC 1024
echo "The conversion alone on the in-memory PC (no terminal):"
settle
"$core" convert "$data" IN1G.DOC OUT.TXT
settle
