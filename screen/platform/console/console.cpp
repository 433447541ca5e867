#include "screen/platform/console/console.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "screen/platform/console/console_frame.h"
#include "screen/platform/console/console_key_ring.h"
#include "screen/platform/console/console_keys.h"
#include "screen/platform/console/console_process.h"
#include "screen/platform/pc.h"

namespace {

constexpr ULONGLONG DISPLAY_INTERVAL_MS = 50;
// Input records read at once by the reader thread.
constexpr DWORD RECORDS_PER_READ = 64;
// How often a window too small is looked at again: not every console
// reports a resize.
constexpr int WINDOW_LOOK_MS = 200;
// The console's plain grey on black, for the too-small notice.
constexpr WORD PLAIN_ATTRIBUTE = 0x07;
// The size a hidden cursor is given: the console takes none of 0.
constexpr DWORD CURSOR_SIZE_WHILE_HIDDEN = 25;

// --- The console as it was found ---------------------------------------------------

HANDLE input;       // standard input
HANDLE user_buffer; // standard output: the screen buffer the user had
HANDLE screen;      // the program's own screen buffer
DWORD saved_input_mode;
CONSOLE_SCREEN_BUFFER_INFOEX saved_info; // the user's window and colour table
bool colours_changed;
// The console is the program's and must be given back.
std::atomic<bool> console_taken{false};

// --- Keys ----------------------------------------------------------------------------

HANDLE wake;      // auto-reset: keys came, the window changed, an end is asked
HANDLE ring_room; // auto-reset: the main thread took codes out of the ring
HANDLE reader;    // the reader thread
key_ring ring;
std::atomic<bool> console_lost{false}; // a read of the console failed
std::atomic<bool> resize_seen{false};  // the console reported a new buffer size
std::atomic<bool> reader_stopping{false};

// --- The screen -------------------------------------------------------------------------

CHAR_INFO frame_cells[SCREEN_CELLS]; // the frame being drawn, as the console's cells
// The console shows the last frame presented: the cells that changed alone
// may go.
bool drawn_valid;
bool blink_hidden_drawn; // the blink phase the console shows
bool shown_blinks;       // the last frame has blinking cells
ULONGLONG last_present_ms;

bool window_too_small;
bool notice_shown;
bool frame_wanted; // what the console shows must be drawn anew
SHORT window_cols = SCREEN_COLS;
SHORT window_rows = SCREEN_ROWS;

ULONGLONG now_ms() {
    return GetTickCount64();
}

// The blink phase now: the glyphs of blinking cells are hidden in every
// second half period.
bool blink_hidden_now() {
    return (now_ms() / BLINK_HALF_PERIOD_MS) % 2 == 1;
}

// Milliseconds until the blink phase changes; -1 while nothing blinks.
int ms_to_blink_change() {
    if (!shown_blinks || window_too_small) return -1;
    return static_cast<int>(BLINK_HALF_PERIOD_MS - now_ms() % BLINK_HALF_PERIOD_MS);
}

// --- Giving the console back ----------------------------------------------------------

// Windows's SetConsoleScreenBufferInfoEx takes the window one row and one
// column smaller than GetConsoleScreenBufferInfoEx gives it; wine takes it
// as given, and refuses the larger one.
bool set_buffer_info(HANDLE buffer, CONSOLE_SCREEN_BUFFER_INFOEX info) {
    CONSOLE_SCREEN_BUFFER_INFOEX larger = info;
    ++larger.srWindow.Right;
    ++larger.srWindow.Bottom;
    return SetConsoleScreenBufferInfoEx(buffer, &larger) ||
           SetConsoleScreenBufferInfoEx(buffer, &info);
}

// The colour table back as it was, on the user's buffer: on some consoles
// the table is the whole console's, on others each buffer's.
void give_back_colours() {
    if (!colours_changed) return;
    CONSOLE_SCREEN_BUFFER_INFOEX now{};
    now.cbSize = sizeof now;
    if (GetConsoleScreenBufferInfoEx(user_buffer, &now)) {
        std::memcpy(now.ColorTable, saved_info.ColorTable, sizeof now.ColorTable);
        set_buffer_info(user_buffer, now);
    }
    colours_changed = false;
}

// The user's buffer active again with its window, the input modes as they
// were. Safe to run twice and from the ending events' thread.
void give_back_console() {
    if (!console_taken.exchange(false)) return;
    give_back_colours();
    SetConsoleActiveScreenBuffer(user_buffer);
    SetConsoleWindowInfo(user_buffer, TRUE, &saved_info.srWindow);
    SetConsoleMode(input, saved_input_mode);
}

// --- The reader thread ------------------------------------------------------------------

// A key's codes, as often as the record repeats it. While the ring is full
// the thread waits for room: the console keeps what is typed meanwhile.
void hand_over_key(const KEY_EVENT_RECORD& record) {
    console_key_event event;
    event.key_down = record.bKeyDown != FALSE;
    event.virtual_key = record.wVirtualKeyCode;
    event.scan_code = record.wVirtualScanCode;
    event.character = record.uChar.UnicodeChar;
    event.control_state = record.dwControlKeyState;
    uint8_t codes[CONSOLE_KEY_OUT_MAX];
    int count = console_key_to_pc(&event, codes);
    if (count == 0) return;
    for (WORD press = 0; press < (record.wRepeatCount ? record.wRepeatCount : 1); ++press) {
        while (!key_ring_put(&ring, codes, count)) {
            SetEvent(wake);
            WaitForSingleObject(ring_room, INFINITE);
        }
    }
}

// Blocks in the console's read, the only way its records arrive, and hands
// the keys over to the main thread. A failed read is a console that is gone.
DWORD WINAPI read_console_input(void*) {
    static INPUT_RECORD records[RECORDS_PER_READ];
    for (;;) {
        DWORD count = 0;
        if (!ReadConsoleInputW(input, records, RECORDS_PER_READ, &count)) {
            console_lost = true;
            SetEvent(wake);
            return 0;
        }
        if (reader_stopping) return 0;
        for (DWORD i = 0; i < count; ++i) {
            if (records[i].EventType == KEY_EVENT) hand_over_key(records[i].Event.KeyEvent);
            if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) resize_seen = true;
        }
        SetEvent(wake);
    }
}

// --- The window ---------------------------------------------------------------------------

// The program's buffer and its window made 80 by 25 where the console lets
// them: the window first made no larger than the buffer will be, then the
// buffer, then the window to fill it. A console that cannot show 80 by 25
// (a smaller screen, a terminal that sets the size itself) keeps its own.
void size_screen_buffer() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return;
    SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    if (cols > SCREEN_COLS || rows > SCREEN_ROWS) {
        SMALL_RECT smaller = {0, 0,
                              static_cast<SHORT>((cols < SCREEN_COLS ? cols : SCREEN_COLS) - 1),
                              static_cast<SHORT>((rows < SCREEN_ROWS ? rows : SCREEN_ROWS) - 1)};
        SetConsoleWindowInfo(screen, TRUE, &smaller);
    }
    SetConsoleScreenBufferSize(screen, COORD{SCREEN_COLS, SCREEN_ROWS});
    SMALL_RECT whole = {0, 0, SCREEN_COLS - 1, SCREEN_ROWS - 1};
    SetConsoleWindowInfo(screen, TRUE, &whole);
}

// Whether the window's size changed since it was last read. The window is
// no larger than the largest the console can show: wine takes any window
// size, and shows only that much of it.
bool read_window_size() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return false;
    SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    COORD largest = GetLargestConsoleWindowSize(screen);
    if (largest.X > 0 && largest.X < cols) cols = largest.X;
    if (largest.Y > 0 && largest.Y < rows) rows = largest.Y;
    bool changed = cols != window_cols || rows != window_rows;
    window_cols = cols;
    window_rows = rows;
    window_too_small = cols < SCREEN_COLS || rows < SCREEN_ROWS;
    return changed;
}

// The notice in the longest of its forms that fits the window's width, so
// that a narrow window still tells its own size. Returns its length.
int format_too_small_notice(wchar_t* notice, size_t size) {
    static const wchar_t* const FORMS[] = {
        L"VARNETT needs a console of at least %dx%d; this one is %dx%d",
        L"VARNETT needs %dx%d; this is %dx%d",
        L"needs %dx%d, is %dx%d",
    };
    int len = 0;
    for (const wchar_t* form : FORMS) {
        len = std::swprintf(notice, size, form, SCREEN_COLS, SCREEN_ROWS, window_cols, window_rows);
        if (len <= window_cols) return len;
    }
    return window_cols < len ? window_cols : len;
}

// In a window too small for the screen, a line in its middle says so; the
// program goes on, and its screen comes back whole once the window is large
// enough.
void show_too_small_notice() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return;
    DWORD written = 0;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    FillConsoleOutputCharacterW(screen, L' ', cells, COORD{0, 0}, &written);
    FillConsoleOutputAttribute(screen, PLAIN_ATTRIBUTE, cells, COORD{0, 0}, &written);
    static wchar_t notice[160];
    int len = format_too_small_notice(notice, sizeof notice / sizeof notice[0]);
    COORD at = {static_cast<SHORT>(info.srWindow.Left + (window_cols - len) / 2),
                static_cast<SHORT>(info.srWindow.Top + window_rows / 2)};
    WriteConsoleOutputCharacterW(screen, notice, static_cast<DWORD>(len), at, &written);
    CONSOLE_CURSOR_INFO hidden = {CURSOR_SIZE_WHILE_HIDDEN, FALSE};
    SetConsoleCursorInfo(screen, &hidden);
    notice_shown = true;
    drawn_valid = false;
}

// --- Display --------------------------------------------------------------------------------

// Draws screen memory video in the blink phase given: the rectangle of the
// cells that differ from shown (or whose blink changed), the whole screen
// where the console's cells cannot be trusted.
void draw_cells(const uint8_t* video, const uint8_t* shown, bool blink_hidden) {
    SMALL_RECT rect = {0, 0, SCREEN_COLS - 1, SCREEN_ROWS - 1};
    bool phase_changed = blink_hidden != blink_hidden_drawn;
    if (drawn_valid && !console_changed_rect(shown, video, phase_changed, &rect)) return;
    console_frame_cells(video, blink_hidden, frame_cells);
    SMALL_RECT target = rect;
    WriteConsoleOutputW(screen, frame_cells, COORD{SCREEN_COLS, SCREEN_ROWS},
                        COORD{rect.Left, rect.Top}, &target);
    drawn_valid = true;
    blink_hidden_drawn = blink_hidden;
}

// A cursor on row 26 or lower shows nowhere.
void draw_cursor(const pc_frame& frame) {
    CONSOLE_CURSOR_INFO shape =
        console_cursor_info(frame.cursor_shape_top, frame.cursor_shape_bottom);
    if (frame.cursor_row0 >= SCREEN_ROWS || frame.cursor_col0 >= SCREEN_COLS)
        shape.bVisible = FALSE;
    SetConsoleCursorInfo(screen, &shape);
    if (shape.bVisible)
        SetConsoleCursorPosition(screen, COORD{static_cast<SHORT>(frame.cursor_col0),
                                               static_cast<SHORT>(frame.cursor_row0)});
}

// A resize, reported or not (some consoles report none), draws the whole
// screen anew. Returns whether there was one.
bool check_window() {
    bool reported = resize_seen.exchange(false);
    if (!read_window_size() && !reported) return false;
    notice_shown = false;
    drawn_valid = false;
    return true;
}

// Without the frame shown before it, the whole screen is drawn.
void console_present(const pc_frame* frame, const pc_frame* shown) {
    console_end_if_asked();
    frame_wanted = false;
    check_window();
    last_present_ms = now_ms();
    if (window_too_small) {
        if (!notice_shown) show_too_small_notice();
        return;
    }
    if (!shown) drawn_valid = false;
    draw_cells(frame->cells, shown ? shown->cells : frame->cells, blink_hidden_now());
    shown_blinks = console_frame_blinks(frame->cells);
    draw_cursor(*frame);
}

// The blink's phase has moved on since the console drew it: the frame is
// wanted again.
bool blink_due() {
    return shown_blinks && !window_too_small && drawn_valid &&
           blink_hidden_now() != blink_hidden_drawn;
}

int console_ms_until_display_due() {
    console_end_if_asked();
    ULONGLONG due = last_present_ms + DISPLAY_INTERVAL_MS;
    ULONGLONG now = now_ms();
    return now >= due ? 0 : static_cast<int>(due - now);
}

void console_restart_display_interval() {
    last_present_ms = now_ms();
}

// --- Keys and waits ---------------------------------------------------------------------------

// What a wait may have brought besides keys: an end asked for, a console
// gone, a resize, the blink.
void handle_console_events() {
    console_end_if_asked();
    if (console_lost) console_end(pc_end::hangup);
    if ((resize_seen || window_too_small) && check_window()) frame_wanted = true;
    if (blink_due()) frame_wanted = true;
}

// Milliseconds left of a read's wait begun at start; INFINITE for none.
DWORD wait_left(int timeout_ms, ULONGLONG start) {
    if (timeout_ms < 0) return INFINITE;
    ULONGLONG waited = now_ms() - start;
    return waited >= static_cast<ULONGLONG>(timeout_ms)
               ? 0
               : static_cast<DWORD>(static_cast<ULONGLONG>(timeout_ms) - waited);
}

// Waits in the wake event, which the reader thread sets for keys and a
// resize and the ending events for an end; no longer than the next change
// of the blink, or a look at a window too small, which not every console
// reports growing.
pc_keys_read console_read_keys(uint8_t* codes, int room, int timeout_ms) {
    ULONGLONG start = now_ms();
    pc_keys_read got = {0, false};
    for (;;) {
        handle_console_events();
        got.count = console_read_codes(codes, room);
        got.frame_wanted = frame_wanted;
        if (got.count > 0 || got.frame_wanted) break;
        DWORD left = wait_left(timeout_ms, start);
        if (left == 0) break;
        int limit = window_too_small ? WINDOW_LOOK_MS : ms_to_blink_change();
        if (limit >= 0 && static_cast<DWORD>(limit) < left) left = static_cast<DWORD>(limit);
        WaitForSingleObject(wake, left);
    }
    frame_wanted = false;
    return got;
}

// Every key on the console arrives whole: none is ever half read.
void console_drop_held_keys() {}

bool console_keys_held() {
    return window_too_small;
}

// --- The rest of the device ------------------------------------------------------------------

// Milliseconds to the next change of the local clock's second, and one more
// so that the wake comes after it.
int console_ms_to_next_second() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return 1000 - now.wMilliseconds + 1;
}

void console_read_clock(pc_clock* now) {
    SYSTEMTIME local;
    GetLocalTime(&local);
    now->month = local.wMonth;
    now->day = local.wDay;
    now->year = local.wYear - 1900;
    now->hour = local.wHour;
    now->minute = local.wMinute;
    now->second = local.wSecond;
}

// BEL through the console's own output processing: it sounds the console's
// bell and moves no cursor.
void console_bell() {
    DWORD written = 0;
    WriteConsoleW(screen, L"\a", 1, &written, nullptr);
}

// The user's own screen comes back whole at the end, with its cursor where
// it was: no line break is needed below the last screen.
void console_line_break() {}

const pc_device CONSOLE_DEVICE = {
    .read_keys = console_read_keys,
    .drop_held_keys = console_drop_held_keys,
    .keys_held = console_keys_held,
    .bell = console_bell,
    .read_clock = console_read_clock,
    .ms_to_next_second = console_ms_to_next_second,
    .ms_until_display_due = console_ms_until_display_due,
    .restart_display_interval = console_restart_display_interval,
    .present = console_present,
    .line_break = console_line_break,
    .end_program = console_end,
    .file_size_errors = console_file_size_errors,
};

// --- Taking the console ---------------------------------------------------------------------

void say_no_console(const char* message) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(std::strlen(message)),
              &written, nullptr);
}

// The CGA's own colours in the console's table.
void set_cga_colours() {
    CONSOLE_SCREEN_BUFFER_INFOEX info{};
    info.cbSize = sizeof info;
    if (!GetConsoleScreenBufferInfoEx(screen, &info)) return;
    console_cga_colour_table(info.ColorTable);
    colours_changed = set_buffer_info(screen, info);
}

// Keys as records, Ctrl-C among them as a key (as a terminal in raw mode
// gives it), the size changes reported; no echo, no line editing, no mouse.
constexpr DWORD INPUT_MODE = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

bool open_program_buffer() {
    screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    return screen != INVALID_HANDLE_VALUE;
}

} // namespace

int console_read_codes(uint8_t* out, int max) {
    if (window_too_small) return 0;
    int count = key_ring_take_keys(&ring, out, max);
    if (count > 0) SetEvent(ring_room);
    return count;
}

bool console_start() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    user_buffer = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD output_mode = 0;
    saved_info = CONSOLE_SCREEN_BUFFER_INFOEX{};
    saved_info.cbSize = sizeof saved_info;
    if (!GetConsoleMode(input, &saved_input_mode) || !GetConsoleMode(user_buffer, &output_mode) ||
        !GetConsoleScreenBufferInfoEx(user_buffer, &saved_info)) {
        say_no_console("VARNETT needs an interactive console\n");
        return false;
    }
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ring_room = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake || !ring_room || !open_program_buffer()) {
        say_no_console("VARNETT could not open a screen of its own on this console\n");
        return false;
    }
    key_ring_reset(&ring);
    drawn_valid = false;
    notice_shown = false;
    shown_blinks = false;
    console_taken = true;
    console_catch_endings(give_back_console, wake);
    SetConsoleMode(input, INPUT_MODE);
    size_screen_buffer();
    set_cga_colours();
    SetConsoleActiveScreenBuffer(screen);
    read_window_size();
    pc_install(&CONSOLE_DEVICE);
    pc_reset_state();
    reader = CreateThread(nullptr, 0, read_console_input, nullptr, 0, nullptr);
    if (!reader) {
        give_back_console();
        console_release_endings();
        say_no_console("VARNETT could not start reading the console's keys\n");
        return false;
    }
    // No frame yet: the first one is the program's first screen, sent before
    // its first wait.
    return true;
}

// The reader thread stays blocked in its read until the process ends; what
// it reads from here on is dropped.
void console_stop() {
    handle_console_events();
    if (frame_wanted || display_frame_pending()) display_present();
    reader_stopping = true;
    give_back_console();
    console_release_endings();
    CloseHandle(screen);
}
