#!/usr/bin/env bash
# Times the conversion of the real program against references that write the
# same amount to the same disk, in an interleaved run that gives every command
# the same start.
#
#   bench/run_bench.sh [path/to/varnett]      (make bench passes the release build)
#
# Settings (environment):
#   BENCH_SIZES     documents to run, of: 4k 1m 64m 1g-lines 1g-random 1g-long
#                   (default all six)
#   BENCH_ROUNDS    rounds (default 7)
#   BENCH_COMMANDS  commands to time, of: dd dd-fsync dd-direct c-filter
#                   varnett varnett-core varnett-before (default all; the
#                   last only with BENCH_BEFORE)
#   BENCH_BEFORE    another build of the program, say of an earlier commit,
#                   timed as varnett-before in the same rounds
#   BENCH_REST      seconds of rest before each timed run (default 0.5)
#   VARNETT_BENCH_DATA  folder of the documents and outputs (build/bench-data)
# For example BENCH_SIZES="1m 1g-lines" BENCH_ROUNDS=3 make bench.
#
# The documents: 4 KiB, 1 MiB and 64 MiB of 79-character lines with CR LF,
# and 1 GiB each of those lines, of random bytes (0x1A replaced, so the
# document does not end early) and of 1,000,000-character lines with CR LF.
# They are made once and kept in the data folder, on the disk of the outputs.
#
# In each round every command runs once, the order rotated by one from round
# to round, so no command always runs first or after the same neighbour.
# Before each timed run: the earlier outputs removed, sync, a short rest,
# then the page cache heated by writing and removing 1.5 times the document's
# size of zeros (at least 4 MiB), so that every command, however freshly its
# process started, finds free page-cache pages alike.
#
# The commands, every time with microsecond resolution:
#   dd          dd bs=1M, the document into a new file, no flush;
#   dd-fsync    dd bs=1M conv=fsync, the same flushed to disk, as the program
#               flushes its output before the rename;
#   dd-direct   dd oflag=direct bs=4M, as many zeros as the output has bytes,
#               straight to the device: the floor of the disk;
#   c-filter    bench/table_filter.c, a plain C byte-table conversion: the
#               same output bytes, write, fsync and rename; its own time;
#   varnett     the real program in an 80x25 pseudo-terminal (bench/
#               pty_convert): from the creation of its temporary output to
#               the rename of the finished file over the output name, as a
#               thread waiting on inotify sees them; peak RSS from /proc;
#   varnett-core  the same conversion inside a process on the in-memory PC
#               (bench/convert_bench), timed around the conversion call;
#   varnett-before  BENCH_BEFORE, run and timed as varnett: a change is
#               judged against the build before it in the same rounds.
# dd's times are the ones dd reports itself. The output of every command is
# checked for its size every time, and the program's bytes against the C
# filter's once per document.
#
# Printed per document: min, median and max of each command, and the ratio
# of the program's time to each reference's in the same round, as median,
# min and max over the rounds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
varnett=$(realpath "${1:-$root/build/release/bin/varnett}")
bin=$(dirname "$varnett")
driver=$bin/pty_convert
core=$bin/convert_bench
filter=$bin/table_filter
data=${VARNETT_BENCH_DATA:-$root/build/bench-data}
rounds=${BENCH_ROUNDS:-7}
sizes=${BENCH_SIZES:-4k 1m 64m 1g-lines 1g-random 1g-long}
before=${BENCH_BEFORE:+$(realpath "$BENCH_BEFORE")}
commands=${BENCH_COMMANDS:-dd dd-fsync dd-direct c-filter varnett varnett-core${before:+ varnett-before}}
rest=${BENCH_REST:-0.5}

for tool in "$varnett" "$driver" "$core" "$filter"; do
    [[ -x $tool ]] || { echo "missing $tool (build with VARNETT_BENCH=ON)" >&2; exit 1; }
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_ROUNDS must be a whole number" >&2; exit 1; }
for command in $commands; do
    case $command in
        dd | dd-fsync | dd-direct | c-filter | varnett | varnett-core) ;;
        varnett-before) [[ -x $before ]] || { echo "varnett-before needs BENCH_BEFORE, a program" >&2; exit 1; } ;;
        *) echo "unknown command '$command' in BENCH_COMMANDS" >&2; exit 1 ;;
    esac
done

# name, kind and size of each document
document() {
    case $1 in
        4k) echo "IN4K.DOC lines 4096" ;;
        1m) echo "IN1M.DOC lines 1048576" ;;
        64m) echo "IN64M.DOC lines 67108864" ;;
        1g-lines) echo "LINES1G.DOC lines 1073741824" ;;
        1g-random) echo "RANDOM1G.DOC random 1073741824" ;;
        1g-long) echo "LONG1G.DOC long 1073741824" ;;
        *) return 1 ;;
    esac
}

outputs=(COPY OUT.TXT FILT.TXT HEAT)
# The bench writes, replaces and removes files by these names in the data
# folder, so it works only in a folder of its own: one it made (marked by
# its stamp), or one that holds nothing but names it makes itself.
stamp=.varnett-bench-data
own_folder() {
    [[ -e $stamp ]] && return 0
    local name
    for name in .* *; do
        case $name in
            . | .. | IN4K.DOC | IN1M.DOC | IN64M.DOC | LINES1G.DOC | RANDOM1G.DOC | LONG1G.DOC) ;;
            COPY | OUT.TXT | FILT.TXT | HEAT | REF.TXT | .varnett-* | .filter-* | .pty-convert-*) ;;
            *) [[ -e $name ]] || continue; return 1 ;;
        esac
    done
}
mkdir -p "$data"
cd "$data"
own_folder || { echo "$data holds files the bench did not make; give it a folder of its own" >&2; exit 1; }
: >"$stamp"
rm -f "${outputs[@]}" REF.TXT .varnett-* .filter-*

# Room for the missing documents, plus an output, a reference output and the
# heat of the largest, all at once.
need_kib=0 largest=0
for size in $sizes; do
    read -r name _ bytes < <(document "$size") || { echo "unknown size '$size' in BENCH_SIZES" >&2; exit 1; }
    [[ -f $name && $(stat -c %s "$name") -eq $bytes ]] || need_kib=$((need_kib + bytes / 1024))
    if ((bytes > largest)); then largest=$bytes; fi
done
need_kib=$((need_kib + largest / 1024 * 4 + 64 * 1024))
free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
    echo "need $((need_kib / 1024)) MiB free in $data, have $((free_kib / 1024)) MiB" >&2
    exit 1
fi

times=$(mktemp)
trap 'rm -f "$times"' EXIT

# MiB of zeros that heat the page cache for a document of the given size.
heat_mib() {
    local mib=$(($1 * 3 / 2 / 1048576))
    echo $((mib < 4 ? 4 : mib))
}

# Every timed run starts alike: no earlier output, nothing left to write
# back, a rest, and free pages in the page cache. The free pages must be
# fresh: this machine hands pages left free for two seconds back to its
# host, and taking them again costs up to seconds per GiB. So the real
# program, whose opening takes seconds, is heated by its driver just before
# the ENTER that starts its conversion (the second argument "driver").
prepare() {
    local bytes=$1 heat_by=${2:-here}
    rm -f "${outputs[@]}" .varnett-* .filter-*
    sync
    sleep "$rest"
    [[ $heat_by == here ]] || return 0
    dd if=/dev/zero of=HEAT bs=1M count="$(heat_mib "$bytes")" status=none
    rm -f HEAT
}

# Seconds as dd reports them, for a run with the given operands.
dd_seconds() {
    local line
    line=$(LC_ALL=C dd "$@" 2>&1 | grep 'copied')
    sed -E 's/.*copied, ([0-9.e+-]+) s.*/\1/' <<<"$line"
}

check_size() {
    local file=$1 expected=$2
    local got
    got=$(stat -c %s "$file" 2>/dev/null || echo missing)
    [[ $got == "$expected" ]] || { echo "$file is $got bytes, expected $expected" >&2; exit 1; }
}

# Runs one command on the document and appends "command round seconds
# [peak KiB]" to the times file.
time_command() {
    local command=$1 round=$2 name=$3 bytes=$4 out_bytes=$5 line seconds peak=- try
    case $command in
        varnett | varnett-before) prepare "$bytes" driver ;;
        *) prepare "$bytes" ;;
    esac
    case $command in
        dd)
            seconds=$(dd_seconds if="$name" of=COPY bs=1M)
            check_size COPY "$bytes" ;;
        dd-fsync)
            seconds=$(dd_seconds if="$name" of=COPY bs=1M conv=fsync)
            check_size COPY "$bytes" ;;
        dd-direct)
            seconds=$(dd_seconds if=/dev/zero of=COPY bs=4M count="$out_bytes" iflag=count_bytes oflag=direct)
            check_size COPY "$out_bytes" ;;
        c-filter)
            line=$("$filter" "$name" FILT.TXT)
            seconds=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
            check_size FILT.TXT "$out_bytes" ;;
        varnett | varnett-before)
            local program=$varnett
            [[ $command == varnett ]] || program=$before
            # A run whose watching thread woke too late to see the start is
            # run again rather than counted.
            for try in 1 2 3; do
                line=$("$driver" "$program" "$data" "$name" OUT.TXT "$(heat_mib "$bytes")")
                [[ $line == *late_start=0* ]] && break
                echo "  ($name: the start of a conversion was seen late, run again)" >&2
                prepare "$bytes" driver
            done
            [[ $line == *late_start=0* ]] || { echo "no usable time for $name" >&2; exit 1; }
            seconds=$(sed -E 's/.*seconds=([0-9.]+) .*/\1/' <<<"$line")
            [[ $command == varnett-before ]] || peak=$(sed -E 's/.*peak_rss_kib=([0-9-]+).*/\1/' <<<"$line")
            check_size OUT.TXT "$out_bytes" ;;
        varnett-core)
            line=$("$core" convert "$data" "$name" OUT.TXT)
            seconds=$(sed -E 's/.* in ([0-9.]+) s:.*/\1/' <<<"$line")
            check_size OUT.TXT "$out_bytes" ;;
    esac
    if [[ $command == varnett* && -f REF.TXT ]]; then
        cmp -s OUT.TXT REF.TXT || { echo "$command wrote other bytes than the C filter for $name" >&2; exit 1; }
    fi
    echo "$command $round $seconds $peak" >>"$times"
}

# The table of one document from the times file.
report() {
    local name=$1 bytes=$2 description=$3
    awk -v name="$name" -v bytes="$bytes" -v what="$description" -v rounds="$rounds" \
        -v order="$commands" '
        function sort_values(a, n,    i, j, t) {
            for (i = 2; i <= n; ++i)
                for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        }
        function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
        {
            t[$1, $2] = $3
            if ($4 != "-" && $4 > peak) peak = $4
        }
        END {
            if (bytes < 1048576) size = sprintf("%d KiB", bytes / 1024)
            else size = sprintf("%d MiB", bytes / 1048576)
            printf "%s: %s, %s, %d rounds\n", name, what, size, rounds
            printf "  %-14s %11s %11s %11s %9s\n", "command", "min s", "median s", "max s", "MB/s"
            n_order = split(order, names, " ")
            for (c = 1; c <= n_order; ++c) {
                n = 0
                for (r = 1; r <= rounds; ++r) v[++n] = t[names[c], r]
                sort_values(v, n)
                m = median(v, n)
                printf "  %-14s %11.6f %11.6f %11.6f %9.0f\n", names[c], v[1], m, v[n], bytes / 1e6 / m
            }
            for (p = 1; p <= n_order; ++p) {
                program = names[p]
                if (program != "varnett" && program != "varnett-core") continue
                for (c = 1; c <= n_order; ++c) {
                    ref = names[c]
                    if (ref == "varnett" || ref == "varnett-core") continue
                    n = 0
                    for (r = 1; r <= rounds; ++r) v[++n] = t[program, r] / t[ref, r]
                    sort_values(v, n)
                    printf "  %-12s to %-14s per round: median %5.2f  min %5.2f  max %5.2f\n",
                        program, ref, median(v, n), v[1], v[n]
                }
            }
            if (peak > 0) printf "  varnett peak RSS %.2f MiB\n", peak / 1024
        }' "$times"
}

bench_document() {
    local name kind bytes description out_bytes records order round i
    read -r name kind bytes < <(document "$1")
    case $kind in
        lines) description="79-character lines, CR LF" ;;
        random) description="random bytes, 0x1A replaced" ;;
        long) description="1,000,000-character lines, CR LF" ;;
    esac
    if [[ ! -f $name || $(stat -c %s "$name") -ne $bytes ]]; then
        "$core" make "$name" "$kind" "$bytes"
    fi
    cat "$name" >/dev/null # the document itself in the page cache
    # The C filter's output, untimed: its size is what every output must have,
    # and the program's first runs are compared with it byte for byte.
    records=$("$filter" "$name" REF.TXT | sed -E 's/.*records=([0-9]+).*/\1/')
    out_bytes=$(stat -c %s REF.TXT)
    [[ $out_bytes -eq $((records * 82)) ]] || { echo "the C filter's output has the wrong size" >&2; exit 1; }
    : >"$times"
    read -r -a order <<<"$commands"
    for ((round = 1; round <= rounds; ++round)); do
        for ((i = 0; i < ${#order[@]}; ++i)); do
            time_command "${order[(i + round - 1) % ${#order[@]}]}" "$round" "$name" "$bytes" "$out_bytes"
        done
        rm -f REF.TXT
    done
    rm -f "${outputs[@]}"
    report "$name" "$bytes" "$description"
}

echo "VARNETT against dd and a C filter, $rounds rounds, order rotated, data in $data"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
for size in $sizes; do
    bench_document "$size"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
