#include "screen/platform/terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "screen/platform/pc.h"
#include "screen/platform/process.h"
#include "screen/platform/system_calls.h"
#include "screen/platform/terminal/key_decoder.h"
#include "screen/platform/terminal/term_render.h"

namespace {

// The terminal's descriptors, set by terminal_start: standard input and
// output for the program, a pseudo-terminal in the tests.
int in_fd = -1;
int out_fd = -1;

constexpr long long DISPLAY_INTERVAL_MS = 50;
// A terminal that takes no output for this long while the program is giving
// it back is taken to be gone.
constexpr int RESTORE_WRITE_WAIT_MS = 1000;

// The questions asked at start, before the first frame, each answered only
// by a terminal that has what it asks about: kitty's keyboard protocol;
// synchronized output (DECRQM 2026); direct colour, by a background set in
// 24-bit colour and asked back (DECRQSS m), then the colours reset; the
// cursor style (DECRQSS SP q); the cursor colour (OSC 12 ?). Primary device
// attributes last: every terminal answers it, after the others.
constexpr char QUERY_BYTES[] = "\x1b[?u"
                               "\x1b[?2026$p"
                               "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"
                               "\x1bP$q q\x1b\\"
                               "\x1b]12;?\x1b\\"
                               "\x1b[c";
constexpr uint8_t DIRECT_COLOUR_PROBE[3] = {1, 2, 3};
// The longest wait for the answers before the first screen: most terminals
// give them within a few milliseconds; tmux and screen answer the device
// attributes themselves. An answer that comes later, over a slow link, is
// taken when it comes.
constexpr int QUERY_WAIT_MS = 200;

// Taking the terminal: autowrap off, so that a glyph in the last column
// cannot scroll the screen. The keypad stays in its normal mode: in the
// application mode rxvt-unicode and mlterm send the keypad's cursor keys as
// digits while NumLock is off.
constexpr char TAKE_BYTES[] = "\x1b[?7l";
// A plain keyboard mode pushed onto kitty's stack, so that no release events
// come even if a program before this one asked for them; sent only to a
// terminal that answered the keyboard protocol's question.
constexpr char KEYBOARD_PUSH[] = "\x1b[>0u";
// kitty's keyboard mode as it was: pops what KEYBOARD_PUSH pushed, once.
// Other terminals read it otherwise (Konsole as "restore the cursor").
constexpr char KEYBOARD_POP[] = "\x1b[<u";
// On an abnormal end the cursor may stand anywhere on the screen: the shell's
// prompt goes on the row below the 25 rows, erased in the terminal's own
// colours (ERASE_BELOW).
constexpr char BELOW_SCREEN[] = "\x1b[25;1H\r\n\x1b[J";
// The rows from the shell's prompt down in the terminal's own colours: the
// farewell leaves them black on black, where many terminals draw the
// prompt's cursor invisibly in the colours of its cell.
constexpr char ERASE_BELOW[] = "\x1b[J";

// --- The state of the terminal --------------------------------------------------

termios saved_modes;
terminal_replies answers;     // what the terminal has answered so far
bool keyboard_protocol;       // kitty's keyboard protocol answered: push and pop
const char* term_type;        // TERM
term_charset charset;         // by the locale
term_render_mode screen_mode; // how the screen is sent, from the answers so far
bool started;                 // the first screen may go out: an answer now acts at once

// The bytes that give the terminal back, built from its answers at start.
// Two of them, so that a signal handler never reads one half built: the
// one in use is picked by restore_choice, stored with release order after
// the bytes and their length, so that neither store comes after it.
constexpr int RESTORE_BYTES_MAX = 160;
char restore_bytes[2][RESTORE_BYTES_MAX];
size_t restore_length[2];
std::atomic<int> restore_choice{0};
static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");
volatile sig_atomic_t frame_sending;   // a frame or notice is on its way to the terminal
volatile sig_atomic_t terminal_taken;  // raw mode is on and must be given back
volatile sig_atomic_t keyboard_pushed; // kitty's keyboard mode stack holds ours
volatile sig_atomic_t resize_pending;
volatile sig_atomic_t continue_pending;
volatile sig_atomic_t stop_pending; // a stop (SIGTSTP) waits for the main loop
int wake_pipe[2] = {-1, -1};

bool window_too_small;
int window_rows = SCREEN_ROWS;
int window_cols = SCREEN_COLS;
bool notice_shown;
bool line_break_written;

long long last_present_ms;
// The terminal no longer shows the last frame as it was sent, or must show
// it otherwise: the next read asks the PC for it.
bool frame_wanted;

key_decoder decoder;
long long key_deadline_ms = -1; // when the decoder's wait for a byte runs out

// Where decoded keys go: the buffer of the read under way, or, while the
// questions at start are answered, early_codes, for the first read.
struct key_sink {
    uint8_t* codes;
    int room;
    int count;
    // Every byte that has arrived is read, the codes beyond room dropped: a
    // read that does not wait, for a flush that discards them. Otherwise no
    // more bytes are read than there is room for codes, and the rest waits
    // in the terminal for the next read.
    bool take_all;
};
key_sink sink;
constexpr int EARLY_CODES_MAX = 256;
uint8_t early_codes[EARLY_CODES_MAX];
int early_count;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// --- Output -----------------------------------------------------------------------

// Writes all bytes, through interrupted and short writes and a terminal that
// is not ready (EAGAIN). Async-signal-safe. False when the terminal is gone,
// or took nothing for wait_ms (-1: wait as long as it takes).
bool write_to_terminal(const char* bytes, size_t len, int wait_ms) {
    while (len > 0) {
        ssize_t n = write(out_fd, bytes, len);
        if (n > 0) {
            bytes += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        platform_watch out_ready = {out_fd, platform_want::write, false, false};
        int ready = platform_wait(&out_ready, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || out_ready.hung_up) return false;
    }
    return true;
}

// Output of the running program: a terminal that takes none is a lost one.
void send(const char* bytes, size_t len) {
    if (!write_to_terminal(bytes, len, -1)) process_end(pc_end::hangup);
}

// --- Modes and the restore ------------------------------------------------------------

void enter_raw_mode() {
    termios raw = saved_modes;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON |
                                          IXOFF | PARMRK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_fd, TCSANOW, &raw);
}

// Gives the terminal back: the saved modes, colours, autowrap, cursor. Safe
// to run twice and from a signal handler.
void restore_terminal(bool below_screen) {
    if (!terminal_taken) return;
    // A signal in the middle of a frame: CAN ends the escape sequence the
    // terminal was reading. Only then, as Konsole shows a glyph for it.
    if (frame_sending) write_to_terminal("\x18", 1, RESTORE_WRITE_WAIT_MS);
    frame_sending = 0;
    int choice = restore_choice.load(std::memory_order_acquire);
    write_to_terminal(restore_bytes[choice], restore_length[choice], RESTORE_WRITE_WAIT_MS);
    if (keyboard_pushed)
        write_to_terminal(KEYBOARD_POP, sizeof KEYBOARD_POP - 1, RESTORE_WRITE_WAIT_MS);
    keyboard_pushed = 0;
    if (below_screen)
        write_to_terminal(BELOW_SCREEN, sizeof BELOW_SCREEN - 1, RESTORE_WRITE_WAIT_MS);
    tcsetattr(in_fd, TCSANOW, &saved_modes);
}

// The flag goes first: a signal in the middle of the push still pops it.
void take_terminal_modes() {
    send(TAKE_BYTES, sizeof TAKE_BYTES - 1);
    if (!keyboard_protocol) return;
    keyboard_pushed = 1;
    send(KEYBOARD_PUSH, sizeof KEYBOARD_PUSH - 1);
}

struct byte_builder {
    char* bytes;
    size_t length;
    size_t size;
};

void add_bytes(byte_builder& b, const char* bytes, size_t length) {
    if (b.length + length > b.size) return;
    std::memcpy(b.bytes + b.length, bytes, length);
    b.length += length;
}
void add_text(byte_builder& b, const char* text) {
    add_bytes(b, text, std::strlen(text));
}

// Whether a reported colour is black: rgb: and zeros in every channel.
bool colour_is_black(const char* colour, int length) {
    if (length < 5 || std::strncmp(colour, "rgb:", 4) != 0) return false;
    for (int i = 4; i < length; ++i)
        if (colour[i] != '0' && colour[i] != '/') return false;
    return true;
}

// The cursor colour where it was changed: the terminal's own (OSC 112), then
// the one it reported, for a colour set before the run and for st, which
// knows no OSC 112. Black is not sent back: alacritty reports black for the
// cursor it draws in inverse colours, and would keep a black cursor on its
// black background.
void add_cursor_colour(byte_builder& b) {
    add_text(b, "\x1b]112\x1b\\");
    if (colour_is_black(answers.cursor_colour, answers.cursor_colour_length)) return;
    add_text(b, "\x1b]12;");
    add_bytes(b, answers.cursor_colour, answers.cursor_colour_length);
    add_text(b, "\x1b\\");
}

// Synchronized output ended where it was used, colours reset, ASCII in G0
// where the line set was used, autowrap on, the cursor style the terminal
// reported (where it reported one, the only case it was changed), the
// cursor shown, and its colour as the terminal reported it.
void build_restore_bytes(const term_render_mode& mode) {
    int next = 1 - restore_choice.load(std::memory_order_relaxed);
    byte_builder b{restore_bytes[next], 0, RESTORE_BYTES_MAX};
    if (mode.synchronized) add_text(b, "\x1b[?2026l");
    add_text(b, "\x1b[0m");
    if (mode.charset != term_charset::utf8) add_text(b, "\x1b(B");
    add_text(b, "\x1b[?7h");
    if (mode.cursor_style) {
        // A blinking block goes back as 0, which DEC defines as the same
        // cursor: kitty reports its own default as 1 but an explicit 1 as 0.
        int style = answers.cursor_style == 1 ? 0 : answers.cursor_style;
        char text[16];
        int n = std::snprintf(text, sizeof text, "\x1b[%d q", style);
        add_bytes(b, text, static_cast<size_t>(n));
    }
    add_text(b, "\x1b[?25h");
    if (mode.cursor_colour) add_cursor_colour(b);
    restore_length[next] = b.length;
    restore_choice.store(next, std::memory_order_release);
}

void wake_main_loop() {
    int saved_errno = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

// --- Signals ---------------------------------------------------------------------------

// After an abnormal end: the shell's prompt goes on the row below the screen.
void give_back_terminal() {
    restore_terminal(true);
    terminal_taken = 0;
}

// A stop is left to the main loop, which gives the terminal back between
// two frames: given back in the middle of one, the rest of the frame would
// reach a terminal with autowrap and output processing on again. The main
// loop stops at its next wait or frame: a conversion sends one each display
// interval, though the copy of an output's old content and the flush before
// the rename run to their end first.
void on_stop_signal(int) {
    stop_pending = 1;
    wake_main_loop();
}

// In the main loop: the terminal given back, the program stopped with the
// default action until it runs again, and then the terminal taken back.
void stop_until_continued() {
    stop_pending = 0;
    restore_terminal(true);
    process_raise_with_default_action(SIGTSTP);
    process_set_handler(SIGTSTP, on_stop_signal);
    continue_pending = 1;
}

void on_continue_signal(int) {
    continue_pending = 1;
    wake_main_loop();
}

void on_resize_signal(int) {
    resize_pending = 1;
    wake_main_loop();
}

// The ending signals give the terminal back before the program ends; a stop
// gives it back until the program runs again; a resize draws the screen anew.
void install_signal_handlers() {
    process_catch_ending_signals(give_back_terminal);
    process_set_handler(SIGTSTP, on_stop_signal);
    process_set_handler(SIGCONT, on_continue_signal);
    process_set_handler(SIGWINCH, on_resize_signal);
}

void remove_signal_handlers() {
    process_release_ending_signals();
    process_set_handler(SIGTSTP, SIG_DFL);
    process_set_handler(SIGCONT, SIG_DFL);
    process_set_handler(SIGWINCH, SIG_DFL);
}

bool open_wake_pipe() {
    return platform_open_pipe(wake_pipe);
}

// Once the handlers that write to it are gone.
void close_wake_pipe() {
    for (int& fd : wake_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Read only once the pipe was seen to hold something, and no further than a
// short read, so that no read comes back empty.
void drain_wake_pipe() {
    char bytes[64];
    while (read(wake_pipe[0], bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    }
}

// --- The window -------------------------------------------------------------------------

void read_window_size() {
    winsize size;
    if (ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        window_rows = size.ws_row;
        window_cols = size.ws_col;
    } else {
        // A terminal that does not say its size is taken to fit.
        window_rows = SCREEN_ROWS;
        window_cols = SCREEN_COLS;
    }
    window_too_small = window_rows < SCREEN_ROWS || window_cols < SCREEN_COLS;
    term_render_set_window(window_rows, window_cols);
}

// The notice in the longest of its forms that fits the window's width, so
// that a narrow window still tells its own size. Returns its length.
int format_too_small_notice(char* notice, size_t size) {
    static const char* const FORMS[] = {
        "VARNETT needs a terminal of at least %dx%d; this one is %dx%d",
        "VARNETT needs %dx%d; this is %dx%d",
        "needs %dx%d, is %dx%d",
    };
    int len = 0;
    for (const char* form : FORMS) {
        len = std::snprintf(notice, size, form, SCREEN_COLS, SCREEN_ROWS, window_cols, window_rows);
        if (len <= window_cols) return len;
    }
    return window_cols < len ? window_cols : len;
}

// In a window too small for the screen, a line in its middle says so; the
// program goes on, and its screen comes back whole once the window is large
// enough.
void show_too_small_notice() {
    static char notice[160];
    int len = format_too_small_notice(notice, sizeof notice);
    static char bytes[256];
    int n = std::snprintf(bytes, sizeof bytes, "\x1b[0m\x1b[H\x1b[2J\x1b[?25l\x1b[%d;%dH",
                          window_rows / 2 + 1, (window_cols - len) / 2 + 1);
    frame_sending = 1;
    send(bytes, static_cast<size_t>(n));
    send(notice, static_cast<size_t>(len));
    frame_sending = 0;
    notice_shown = true;
}

// Work that the signals asked for: a stop, raw mode again after it, and a
// whole new screen after a stop or a resize. The flags tell; the wake pipe
// only ends a wait.
void handle_terminal_events() {
    if (stop_pending) stop_until_continued();
    if (continue_pending) {
        continue_pending = 0;
        enter_raw_mode();
        take_terminal_modes();
        resize_pending = 1;
    }
    if (resize_pending) {
        resize_pending = 0;
        read_window_size();
        notice_shown = false;
        term_render_invalidate();
        frame_wanted = true;
    }
}

// A stop that came while a frame was on its way, now that it is whole.
void stop_if_pending() {
    if (stop_pending) handle_terminal_events();
}

// --- The questions at start ----------------------------------------------------------

void read_keys();

// Asks the terminal what it has and reads until the device attributes come
// or the wait runs out. The answers go to the decoder's replies, now or
// later; keys typed meanwhile wait for the program's first read.
void ask_terminal() {
    sink = {early_codes, EARLY_CODES_MAX, 0, false};
    send(QUERY_BYTES, sizeof QUERY_BYTES - 1);
    long long end = now_ms() + QUERY_WAIT_MS;
    while (!decoder.replies.device_attributes) {
        long long left = end - now_ms();
        if (left <= 0) break;
        platform_watch ready = {in_fd, platform_want::read, false, false};
        int n = platform_wait(&ready, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        read_keys();
    }
    early_count = sink.count;
    sink = {};
}

bool direct_colour_answered() {
    return answers.sgr_reported && answers.sgr_red == DIRECT_COLOUR_PROBE[0] &&
           answers.sgr_green == DIRECT_COLOUR_PROBE[1] &&
           answers.sgr_blue == DIRECT_COLOUR_PROBE[2];
}

// How the screen is sent: what the terminal answered first, then what the
// environment says. Only what can be given back is changed: the cursor's
// style and colour where the terminal reported them. Where the colour
// cannot be set, the cursor's cell is drawn underlined, so that the cursor
// shows on the black of the fields whatever the terminal's own looks like.
term_render_mode mode_from_answers() {
    term_render_mode m;
    bool inside_screen =
        term_render_inside_screen(term_type, std::getenv("STY"), std::getenv("TMUX"));
    m.colours = direct_colour_answered()
                    ? term_colours::truecolor
                    : term_render_colours_for(term_type, std::getenv("COLORTERM"), inside_screen);
    m.charset = charset;
    m.synchronized = answers.sync_reported && (answers.sync_mode == 1 || answers.sync_mode == 2);
    m.cursor_colour = answers.cursor_colour_length > 0;
    m.cursor_style = answers.cursor_style_reported;
    m.draw_cursor = !m.cursor_colour;
    return m;
}

bool same_mode(const term_render_mode& a, const term_render_mode& b) {
    return a.colours == b.colours && a.charset == b.charset && a.synchronized == b.synchronized &&
           a.cursor_colour == b.cursor_colour && a.cursor_style == b.cursor_style &&
           a.draw_cursor == b.draw_cursor;
}

// Acts on the answers that came since the last look, whenever they come:
// the screen from then on in what they allow (the whole screen again in
// exact colours), kitty's keyboard mode pushed, and the end gives back
// what they reported.
void take_answers() {
    if (std::memcmp(&answers, &decoder.replies, sizeof answers) == 0) return;
    answers = decoder.replies;
    term_render_mode next = mode_from_answers();
    bool changed = !same_mode(next, screen_mode);
    screen_mode = next;
    if (changed) term_render_change_mode(screen_mode);
    build_restore_bytes(screen_mode);
    if (answers.keyboard_flags && !keyboard_protocol) {
        keyboard_protocol = true;
        if (started) {
            keyboard_pushed = 1;
            send(KEYBOARD_PUSH, sizeof KEYBOARD_PUSH - 1);
        }
    }
    if (changed && started) frame_wanted = true;
}

// --- Display ----------------------------------------------------------------------------

void terminal_present(const pc_frame* frame, const pc_frame* shown) {
    handle_terminal_events();
    frame_wanted = false;
    last_present_ms = now_ms();
    if (window_too_small) {
        if (!notice_shown) show_too_small_notice();
        stop_if_pending();
        return;
    }
    const char* bytes = nullptr;
    int len = term_render_frame(frame, shown, &bytes);
    if (len <= 0) return;
    frame_sending = 1;
    send(bytes, static_cast<size_t>(len));
    frame_sending = 0;
    stop_if_pending();
}

int terminal_ms_until_display_due() {
    long long left = last_present_ms + DISPLAY_INTERVAL_MS - now_ms();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void terminal_restart_display_interval() {
    last_present_ms = now_ms();
}

// --- Keys -------------------------------------------------------------------------------

// Into the read's buffer while there is room, an extended key whole or not
// at all; the rest is dropped, as a full type-ahead drops it.
void push_codes(const uint8_t* codes, int count) {
    for (int i = 0; i < count; ++i) {
        int size = codes[i] == 0 && i + 1 < count ? 2 : 1;
        if (sink.count + size <= sink.room) {
            std::memcpy(sink.codes + sink.count, codes + i, static_cast<size_t>(size));
            sink.count += size;
        }
        i += size - 1;
    }
}

void note_decoder_wait() {
    int wait = decoder_wait_ms(&decoder);
    key_deadline_ms = wait < 0 ? -1 : now_ms() + wait;
}

// Milliseconds until the decoder's wait runs out, capped at limit (-1: none).
int poll_timeout(int limit) {
    if (key_deadline_ms < 0) return limit;
    long long left = key_deadline_ms - now_ms();
    if (left < 0) left = 0;
    if (limit >= 0 && left > limit) return limit;
    return static_cast<int>(left);
}

void check_decoder_deadline() {
    if (key_deadline_ms < 0 || now_ms() < key_deadline_ms) return;
    uint8_t codes[KEY_OUT_MAX];
    push_codes(codes, decoder_timeout(&decoder, codes));
    note_decoder_wait();
}

// Reads what the terminal has sent, as much as the read takes, and decodes
// it. The end of input is the end of the terminal: the program ends at once.
void read_keys() {
    uint8_t bytes[256];
    int most = static_cast<int>(sizeof bytes);
    if (!sink.take_all) most = std::clamp(sink.room - sink.count, 1, most);
    ssize_t n = read(in_fd, bytes, static_cast<size_t>(most));
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) process_end(pc_end::hangup);
    uint8_t codes[KEY_OUT_MAX];
    for (ssize_t i = 0; i < n; ++i) push_codes(codes, decoder_feed(&decoder, bytes[i], codes));
    note_decoder_wait();
    take_answers();
}

// Waits up to timeout_ms (-1: no limit) for input or a signal's work, and
// handles whichever came. Returns whether keys were read. While the window
// is too small the keys stay unread (only a lost terminal is noticed), so
// that nothing is typed into a screen the user cannot see.
bool wait_for_input(int timeout_ms) {
    platform_want key_events = window_too_small ? platform_want::hang_up_only : platform_want::read;
    platform_watch fds[2] = {{in_fd, key_events, false, false},
                             {wake_pipe[0], platform_want::read, false, false}};
    int ready = platform_wait(fds, 2, window_too_small ? timeout_ms : poll_timeout(timeout_ms));
    if (ready < 0) {
        if (errno != EINTR) process_end(pc_end::hangup);
        return false;
    }
    if (fds[1].ready) {
        drain_wake_pipe();
        handle_terminal_events();
    }
    bool got_keys = false;
    if (fds[0].ready) {
        read_keys();
        got_keys = true;
    } else if (fds[0].hung_up) {
        process_end(pc_end::hangup);
    }
    if (!window_too_small) check_decoder_deadline();
    return got_keys;
}

// What has already arrived, without waiting. Bounded, so that a flood of
// pasted text cannot hold the program here.
void collect_keys() {
    if (window_too_small) return;
    for (int reads = 0; reads < 64; ++reads)
        if (!wait_for_input(0)) break;
}

// The keys typed while the questions at start were answered come first, and
// end a wait at once.
void take_early_codes() {
    push_codes(early_codes, early_count);
    early_count = 0;
}

pc_keys_read terminal_read_keys(uint8_t* codes, int room, int timeout_ms) {
    sink = {codes, room, 0, timeout_ms == 0};
    if (!window_too_small) take_early_codes();
    if (timeout_ms == 0)
        collect_keys();
    else
        wait_for_input(sink.count > 0 ? 0 : timeout_ms);
    pc_keys_read got = {sink.count, frame_wanted};
    frame_wanted = false;
    sink = {};
    return got;
}

// The key the decoder holds is dropped. The wait for a sequence's rest goes
// on, so that the rest is still taken as a part of it, not as typed text.
void terminal_drop_held_keys() {
    decoder_discard_held(&decoder);
}

bool terminal_keys_held() {
    return window_too_small;
}

// The wall clock, read the same way for the second a pause counts and for
// the sleep to its next change: time() is served from a coarser clock that
// still shows the old second for a few milliseconds after the change, and a
// pause that woke then would sleep a whole second more.
timespec wall_clock_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

// Rounded up to the millisecond, and one more: the sleep is timed on the
// monotonic clock, which an adjustment of the wall clock may let run a little
// ahead of it, and a wake just before the change would need a second one.
int terminal_ms_to_next_second() {
    timespec ts = wall_clock_now();
    return static_cast<int>((1000000000L - ts.tv_nsec + 999999) / 1000000) + 1;
}

// --- The rest of the device ------------------------------------------------------------

void terminal_bell() {
    send("\a", 1);
}

void terminal_read_clock(pc_clock* now) {
    time_t seconds = wall_clock_now().tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    now->month = local.tm_mon + 1;
    now->day = local.tm_mday;
    now->year = local.tm_year;
    now->hour = local.tm_hour;
    now->minute = local.tm_min;
    now->second = local.tm_sec;
}

void terminal_line_break() {
    send("\r\n", 2);
    line_break_written = true;
}

const pc_device TERMINAL_DEVICE = {
    .read_keys = terminal_read_keys,
    .drop_held_keys = terminal_drop_held_keys,
    .keys_held = terminal_keys_held,
    .bell = terminal_bell,
    .read_clock = terminal_read_clock,
    .ms_to_next_second = terminal_ms_to_next_second,
    .ms_until_display_due = terminal_ms_until_display_due,
    .restart_display_interval = terminal_restart_display_interval,
    .present = terminal_present,
    .line_break = terminal_line_break,
    .end_program = process_end,
    .file_size_errors = process_file_size_errors,
};

// Sets the program's character type locale (LC_CTYPE) to the user's, for
// the whole program, and returns the terminal's character set it names.
term_charset adopt_locale_charset() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) return term_charset::ascii;
    if (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)
        return term_charset::utf8;
    if (std::strcmp(codeset, "ISO-8859-1") == 0) return term_charset::latin1;
    return term_charset::ascii;
}

void say_no_terminal(const char* message) {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, message, std::strlen(message));
}

} // namespace

bool terminal_start(int input, int output) {
    in_fd = input;
    out_fd = output;
    const char* term = std::getenv("TERM");
    // A terminal that says it cannot move its cursor (an editor's shell
    // buffer) would show the escape sequences as text.
    if (term_render_is_dumb(term)) {
        say_no_terminal("VARNETT needs a terminal that can show a full screen, not TERM=dumb\n");
        return false;
    }
    if (!isatty(in_fd) || !isatty(out_fd) || tcgetattr(in_fd, &saved_modes) != 0 ||
        !open_wake_pipe()) {
        say_no_terminal("VARNETT needs an interactive terminal\n");
        return false;
    }
    term_type = term;
    charset = adopt_locale_charset();
    decoder_reset(&decoder);
    answers = decoder.replies;
    keyboard_protocol = false;
    started = false;
    key_deadline_ms = -1;
    early_count = 0;
    frame_wanted = false;
    line_break_written = false;
    stop_pending = 0;
    // Until the answers are in, the guess by the environment, and the
    // restore assumes nothing of the terminal.
    screen_mode = mode_from_answers();
    term_render_setup(screen_mode);
    build_restore_bytes(screen_mode);
    terminal_taken = 1;
    install_signal_handlers();
    enter_raw_mode();
    pc_install(&TERMINAL_DEVICE);
    pc_reset_state();
    ask_terminal();
    take_terminal_modes();
    read_window_size();
    started = true;
    // No frame yet: the first one is the program's first screen, sent before
    // its first wait.
    return true;
}

void terminal_stop() {
    // After main's line break the prompt's row is set; a frame now would move
    // the cursor back into the screen.
    if (!line_break_written) {
        handle_terminal_events();
        if (frame_wanted || display_frame_pending()) display_present();
    }
    restore_terminal(false);
    if (line_break_written)
        write_to_terminal(ERASE_BELOW, sizeof ERASE_BELOW - 1, RESTORE_WRITE_WAIT_MS);
    terminal_taken = 0;
    remove_signal_handlers();
    stop_pending = 0;
    close_wake_pipe();
}
