#!/usr/bin/env bash
# bench/table_filter renames its new file only over a regular file or a free
# name: a device node, a named pipe, a folder or a link under the output's
# name is refused and stays exactly as it was (type, inode, device numbers,
# and a link's target with its content). Every node is the test's own, in
# its own folder; the device node needs root and is skipped otherwise.
set -euo pipefail
filter=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'a line\r\n' >DOC
record="a line$(printf '%74s' '')"

fail=0
# name, what it is, how it is made
refused() {
    local name=$1 what=$2 before after
    before=$(stat -c '%F %i %t %T %s' "$name")
    if "$filter" DOC "$name" >/dev/null 2>"$work/err"; then
        echo "the output was taken: $what"
        fail=1
    elif ! grep -q "not a regular file" "$work/err"; then
        echo "refused without saying why: $what: $(cat "$work/err")"
        fail=1
    fi
    after=$(stat -c '%F %i %t %T %s' "$name")
    [ "$before" = "$after" ] || { echo "$what changed: $before -> $after"; fail=1; }
    if ls -A | grep -q '^\.filter-'; then
        echo "a temporary file stays after refusing $what"
        fail=1
    fi
}

mkfifo PIPE && refused PIPE "a named pipe"
mkdir FOLDER && refused FOLDER "a folder"
printf 'kept\n' >TARGET && ln -s TARGET LINK && refused LINK "a link to a file"
[ "$(cat TARGET)" = kept ] || { echo "the link's target changed"; fail=1; }
if [ "$(id -u)" = 0 ] && mknod NULL c 1 3 2>/dev/null; then
    refused NULL "a character device"
else
    echo "the character device case needs root to make a node (skipped)"
fi

# A regular file is replaced, a free name created, with the records.
printf 'old\n' >OLD
for name in OLD NEW; do
    "$filter" DOC "$name" >/dev/null || { echo "$name was not written"; fail=1; }
    [ "$(tr -d '\r\n' <"$name")" = "$record" ] || { echo "$name holds other bytes"; fail=1; }
done
exit $fail
