// A small Windows console program for the harness that runs programs under
// wine in tmux: it draws a known screen with WriteConsoleOutputW and writes
// down, in a log file, every input record and console event it gets, so a
// test can tell what the pane shows and what a key sent through tmux
// becomes.
//
//   console_probe.exe LOG [hidden] [table] [hold FILE]
//     hidden  the cursor hidden (and left hidden at the end)
//     table   the 16-colour table set to the CGA's colours, the old one
//             given back at the end
//     hold    FILE opened for reading and shared with no one until the end,
//             as another program may hold a file
//
// The screen: rows 1-16 each attribute, background by row and foreground by
// column, a hex digit then a full block; row 17 runs of attributes around
// a grey foreground; row 18 line-drawing and other code page 437 glyphs;
// row 23 the number of keys read; the last cell a Z. The cursor stands at
// column 41, row 21. The log has one line for each fact. The key b writes
// a BEL with WriteConsoleW, the key B calls Beep(); the key q ends the
// program with status 3.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr int WIDTH = 80;
constexpr int HEIGHT = 25;
constexpr int EXIT_STATUS = 3;

FILE* probe_log;

// The console's Ctrl-C, Ctrl-Break and close arrive on a thread of wine's.
BOOL WINAPI log_control_event(DWORD type) {
    std::fprintf(probe_log, "control %lu\n", static_cast<unsigned long>(type));
    std::fflush(probe_log);
    return TRUE;
}

const COLORREF CGA_TABLE[16] = {
    RGB(0, 0, 0),          RGB(0, 0, 0xAA),       RGB(0, 0xAA, 0),       RGB(0, 0xAA, 0xAA),
    RGB(0xAA, 0, 0),       RGB(0xAA, 0, 0xAA),    RGB(0xAA, 0x55, 0),    RGB(0xAA, 0xAA, 0xAA),
    RGB(0x55, 0x55, 0x55), RGB(0x55, 0x55, 0xFF), RGB(0x55, 0xFF, 0x55), RGB(0x55, 0xFF, 0xFF),
    RGB(0xFF, 0x55, 0x55), RGB(0xFF, 0x55, 0xFF), RGB(0xFF, 0xFF, 0x55), RGB(0xFF, 0xFF, 0xFF),
};

CHAR_INFO cells[HEIGHT][WIDTH];

void put(int col0, int row0, wchar_t glyph, WORD attribute) {
    cells[row0][col0].Char.UnicodeChar = glyph;
    cells[row0][col0].Attributes = attribute;
}

void draw_probe_screen() {
    for (int row0 = 0; row0 < HEIGHT; ++row0)
        for (int col0 = 0; col0 < WIDTH; ++col0) put(col0, row0, L' ', 0x07);
    for (int background = 0; background < 16; ++background)
        for (int foreground = 0; foreground < 16; ++foreground) {
            WORD attribute = static_cast<WORD>(background * 16 + foreground);
            put(foreground * 2, background, L"0123456789ABCDEF"[foreground], attribute);
            put(foreground * 2 + 1, background, 0x2588, attribute);
        }
    // A grey foreground between cells of one background, and a black
    // background after a blue one.
    const WORD runs[] = {0x1E, 0x1E, 0x17, 0x1E, 0x1E, 0x0E, 0x0E, 0x4F, 0x0E};
    for (int i = 0; i < static_cast<int>(sizeof runs / sizeof runs[0]); ++i)
        put(i, 16, static_cast<wchar_t>(L'a' + i), runs[i]);
    const wchar_t* glyphs = L"\x2554\x2550\x2557\x2551\x255A\x255D\x2591\x2592\x2593\x263A\x00E9";
    for (int i = 0; glyphs[i]; ++i) put(i, 17, glyphs[i], 0x1E);
    put(WIDTH - 1, HEIGHT - 1, L'Z', 0x4F);
}

void log_screen_buffer(HANDLE out, CONSOLE_SCREEN_BUFFER_INFOEX* info) {
    info->cbSize = sizeof *info;
    BOOL ok = GetConsoleScreenBufferInfoEx(out, info);
    std::fprintf(probe_log, "buffer %d %dx%d window %d,%d-%d,%d\n", ok, info->dwSize.X,
                 info->dwSize.Y, info->srWindow.Left, info->srWindow.Top, info->srWindow.Right,
                 info->srWindow.Bottom);
    std::fprintf(probe_log, "table");
    for (COLORREF colour : info->ColorTable)
        std::fprintf(probe_log, " %06lx", static_cast<unsigned long>(colour));
    std::fprintf(probe_log, "\n");
}

// Windows shrinks the window by a cell when it is set back as it was read,
// which a program makes good by adding one; wine refuses that window.
void set_colour_table(HANDLE out, const CONSOLE_SCREEN_BUFFER_INFOEX& as_read,
                      const COLORREF* table) {
    CONSOLE_SCREEN_BUFFER_INFOEX info = as_read;
    for (int i = 0; i < 16; ++i) info.ColorTable[i] = table[i];
    info.srWindow.Right = static_cast<SHORT>(info.srWindow.Right + 1);
    info.srWindow.Bottom = static_cast<SHORT>(info.srWindow.Bottom + 1);
    BOOL grown = SetConsoleScreenBufferInfoEx(out, &info);
    DWORD grown_error = grown ? 0 : GetLastError();
    BOOL as_is = TRUE;
    if (!grown) {
        info.srWindow = as_read.srWindow;
        as_is = SetConsoleScreenBufferInfoEx(out, &info);
    }
    std::fprintf(probe_log, "table set: window+1 %d (error %lu), as read %d\n", grown,
                 static_cast<unsigned long>(grown_error), as_is);
}

void show_key_count(HANDLE out, int keys) {
    wchar_t text[24];
    std::swprintf(text, 24, L"keys %d", keys);
    DWORD written = 0;
    WriteConsoleOutputCharacterW(out, text, static_cast<DWORD>(std::wcslen(text)), COORD{0, 22},
                                 &written);
}

// Logs every record until the key q; false when the read failed.
bool read_until_q(HANDLE in, HANDLE out) {
    int keys = 0;
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got)) {
            std::fprintf(probe_log, "read failed %lu\n",
                         static_cast<unsigned long>(GetLastError()));
            return false;
        }
        if (record.EventType != KEY_EVENT) {
            std::fprintf(probe_log, "event %u\n", static_cast<unsigned>(record.EventType));
            std::fflush(probe_log);
            continue;
        }
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        std::fprintf(probe_log, "key %s vk %02x scan %02x char %04x state %03lx repeat %u\n",
                     key.bKeyDown ? "down" : "up", key.wVirtualKeyCode, key.wVirtualScanCode,
                     static_cast<unsigned>(key.uChar.UnicodeChar),
                     static_cast<unsigned long>(key.dwControlKeyState), key.wRepeatCount);
        std::fflush(probe_log);
        if (!key.bKeyDown) continue;
        if (key.uChar.UnicodeChar == L'q') return true;
        DWORD written = 0;
        if (key.uChar.UnicodeChar == L'b') WriteConsoleW(out, L"\a", 1, &written, nullptr);
        if (key.uChar.UnicodeChar == L'B') Beep(750, 50);
        show_key_count(out, ++keys);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !(probe_log = std::fopen(argv[1], "wb"))) return 2;
    bool hidden = false;
    bool table = false;
    const char* held_name = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "hold") == 0 && i + 1 < argc) held_name = argv[++i];
        hidden = hidden || std::strcmp(argv[i], "hidden") == 0;
        table = table || std::strcmp(argv[i], "table") == 0;
    }
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD in_mode = 0;
    DWORD out_mode = 0;
    GetConsoleMode(in, &in_mode);
    GetConsoleMode(out, &out_mode);
    std::fprintf(probe_log, "modes in %lx out %lx\n", static_cast<unsigned long>(in_mode),
                 static_cast<unsigned long>(out_mode));
    CONSOLE_SCREEN_BUFFER_INFOEX as_read{};
    log_screen_buffer(out, &as_read);
    if (table) {
        set_colour_table(out, as_read, CGA_TABLE);
        CONSOLE_SCREEN_BUFFER_INFOEX now{};
        log_screen_buffer(out, &now);
    }
    SetConsoleCtrlHandler(log_control_event, TRUE);
    // No line editing, no echo and no Ctrl-C processing: the keys as records.
    SetConsoleMode(in, ENABLE_WINDOW_INPUT);

    draw_probe_screen();
    SMALL_RECT area{0, 0, WIDTH - 1, HEIGHT - 1};
    BOOL drawn = WriteConsoleOutputW(out, &cells[0][0], COORD{WIDTH, HEIGHT}, COORD{0, 0}, &area);
    CONSOLE_CURSOR_INFO cursor{25, hidden ? FALSE : TRUE};
    SetConsoleCursorInfo(out, &cursor);
    SetConsoleCursorPosition(out, COORD{40, 20});
    HANDLE held = INVALID_HANDLE_VALUE;
    if (held_name) {
        held = CreateFileA(held_name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::fprintf(probe_log, "held %d (error %lu)\n", held != INVALID_HANDLE_VALUE,
                     static_cast<unsigned long>(held == INVALID_HANDLE_VALUE ? GetLastError() : 0));
    }
    std::fprintf(probe_log, "drawn %d\n", drawn);
    std::fflush(probe_log);

    bool read = read_until_q(in, out);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (table) set_colour_table(out, as_read, as_read.ColorTable);
    SetConsoleMode(in, in_mode);
    std::fprintf(probe_log, "end\n");
    std::fclose(probe_log);
    return read ? EXIT_STATUS : 1;
}
