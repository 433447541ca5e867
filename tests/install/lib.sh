# Shared by the install tests: failing with a message, a copy of the source
# tree to build in, and the installed program run in a private tmux server.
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

# --- The program in tmux -----------------------------------------------------

TMUX_SOCKET=""
TMUX_STATUS=""

tmux_cmd() {
    tmux -S "$TMUX_SOCKET" -f /dev/null "$@"
}

stop_tmux() {
    [ -n "$TMUX_SOCKET" ] && tmux_cmd kill-server >/dev/null 2>&1 || true
}

# Starts the command (a program and its arguments) in an 80x25 window of a
# private tmux server, as a user in a UTF-8 xterm would; its exit status
# lands in $TMUX_STATUS when it ends.
start_in_tmux() {
    local work=$1
    shift
    TMUX_SOCKET=$work/tmux.sock
    TMUX_STATUS=$work/exit_status
    rm -f "$TMUX_STATUS"
    trap stop_tmux EXIT
    tmux_cmd new-session -d -x 80 -y 25 \
        "TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 $*; echo \$? > '$TMUX_STATUS'; sleep 30"
}

screen_text() {
    tmux_cmd capture-pane -p
}

# Waits until the screen shows the text; a bound of 60 seconds only keeps a
# broken program from hanging the test.
wait_for_screen() {
    local text=$1
    for _ in $(seq 600); do
        if screen_text | grep -qF -- "$text"; then return 0; fi
        sleep 0.1
    done
    screen_text >&2
    fail "the screen never showed: $text"
}

wait_for_exit_status() {
    for _ in $(seq 600); do
        if [ -s "$TMUX_STATUS" ]; then
            cat "$TMUX_STATUS"
            return 0
        fi
        sleep 0.1
    done
    screen_text >&2
    fail "the program did not end"
}

# The whole way through a run: both key waits of the opening, the form, /Q
# and the farewell. The program must end with status 0.
pass_opening_and_quit() {
    wait_for_screen "Press any key to continue"
    tmux_cmd send-keys Space
    wait_for_screen "A Contribution of"
    tmux_cmd send-keys Space
    wait_for_screen "OUTPUT  File"
    wait_for_screen "Type INPUT File and push ENTER"
    tmux_cmd send-keys -l "/q"
    tmux_cmd send-keys Enter
    local status
    status=$(wait_for_exit_status)
    [ "$status" = 0 ] || fail "the program ended with status $status after /Q"
}
