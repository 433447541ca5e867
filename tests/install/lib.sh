# Shared by the install tests: failing with a message, and a copy of the
# source tree to build in.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The exit status CTest reads as a skipped test.
skip() {
    echo "SKIP: $*"
    exit 77
}

# Copies the source tree as a fresh clone would have it (tracked files and
# new files that are not ignored, as they stand in the working tree), so the
# test builds it from nothing and never touches the developer's build/.
copy_source() {
    local from=$1 to=$2
    rm -rf "$to"
    mkdir -p "$to"
    if git -C "$from" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$from" && git ls-files -z --cached --others --exclude-standard |
            xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
            tar --null -T - -cf -) | tar -C "$to" -xf -
    else
        tar -C "$from" --exclude=./build -cf - . | tar -C "$to" -xf -
    fi
}
