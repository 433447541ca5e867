// The PC underneath the screen layer: screen memory, the cursor, the keyboard's
// type-ahead, the bell and the local clock, reached through the BIOS video
// services and DOS console functions that the screen layer and the field
// editor call.
//
// The services themselves are common code working on the state below. What
// differs between a real terminal and the in-memory PC of the tests is the
// device behind them (pc_device): where keys come from, how the screen is
// shown, what the clock says, how the bell sounds. One device is installed at
// start-up with pc_install.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_CELLS = SCREEN_COLS * SCREEN_ROWS;
constexpr int SCREEN_BYTES = SCREEN_CELLS * 2;

// The underline cursor of colour text mode: scan lines 6 to 7 of the cell.
constexpr uint8_t CURSOR_UNDERLINE_TOP = 6;
constexpr uint8_t CURSOR_UNDERLINE_BOTTOM = 7;

// Cursor shape that shows no cursor: the first scan line lies below the cell.
constexpr uint8_t CURSOR_HIDDEN_TOP = 0x14;
constexpr uint8_t CURSOR_HIDDEN_BOTTOM = 0x00;

// Screen memory of display page 0: glyph byte then attribute byte, row after row.
extern uint8_t video_mem[SCREEN_BYTES];

// Cursor of page 0, 0-based. A row of 25 or more is accepted and shows no cursor.
extern uint8_t cursor_row0;
extern uint8_t cursor_col0;
extern uint8_t cursor_shape_top;
extern uint8_t cursor_shape_bottom;

struct pc_clock {
    int month;  // 1 to 12
    int day;    // 1 to 31
    int year;   // years since 1900
    int hour;   // 0 to 23
    int minute; // 0 to 59
    int second; // 0 to 59
};

// How the program ends when it ends outside the normal way out of main.
enum class pc_end { ctrl_c, hangup };

// One frame as the PC presents it to the device: screen memory and the
// cursor. The device only reads it, and only during the call it is given in.
struct pc_frame {
    const uint8_t* cells; // SCREEN_BYTES: glyph byte then attribute byte, row after row
    uint8_t cursor_row0;  // 25 or more: no cursor
    uint8_t cursor_col0;
    uint8_t cursor_shape_top;
    uint8_t cursor_shape_bottom;
};

// What one read of the device's keyboard brought.
struct pc_keys_read {
    int count; // PC codes put into the buffer
    // The device must be given the frame again now, changed or not: what it
    // showed was lost or must be drawn anew (a resized window, a resumed
    // program, other colours).
    bool frame_wanted;
};

// The device behind the services. Every hook is required. Data crosses in
// one direction each way: the PC presents frames to the device, and a read
// of the device returns keys, which the PC alone puts into its type-ahead.
// The PC keeps the last frame shown; the device keeps no copy of it.
//
// What the user sees is the last frame the device showed. Busy work and
// timed pauses send frames at most once a display interval (50 ms on a
// terminal); the common code below sends the pending frame before every
// wait (at once before a key read), so no screen the program holds for the
// user is skipped.
struct pc_device {
    // Puts the keys that have arrived into codes as PC codes, at most room of
    // them, an extended key (0, then its scan code) whole or not at all; keys
    // beyond room are left for the next read or dropped, as a full
    // type-ahead drops them. Waits first for keys or a signal's work:
    // timeout_ms -1 as long as it takes, 0 not at all (takes only what has
    // already arrived), above 0 at most that long. Returns once keys came, a
    // signal's work is done (a resize, a resume) or the time is up, with no
    // keys perhaps. While keys are held (keys_held) it reads none, leaving
    // them where they are, and waits for the time or a signal alone. The PC
    // gives room for all the type-ahead can still take.
    pc_keys_read (*read_keys)(uint8_t* codes, int room, int timeout_ms);
    // Drops the key whose bytes have begun to arrive but do not make a whole
    // key yet (an ESC that may begin a sequence, a sequence cut short), and
    // its rest when it comes: for a read that discards the keys typed ahead.
    void (*drop_held_keys)();
    // Whether keys must wait: the screen cannot be shown (a window too small
    // for it), so a key read now would act on a screen nobody saw.
    bool (*keys_held)();
    void (*bell)();
    void (*read_clock)(pc_clock* now);
    // Milliseconds until the local clock's second has changed (at most about a
    // second), for a timed pause to sleep through.
    int (*ms_to_next_second)();
    // Milliseconds until the display interval since the last frame has
    // passed; 0 when a frame may go out now. Cheap enough to call from a hot
    // loop every few thousand bytes of work.
    int (*ms_until_display_due)();
    // Counts the display interval afresh from now, as if a frame had just
    // gone out, without sending one.
    void (*restart_display_interval)();
    // Shows frame now and counts the display interval from now. shown is the
    // frame the device was given last, for a device that sends only what
    // changed; null for the first frame. A device that cannot trust what it
    // shows (it asked for the frame again, or was resized since) draws the
    // whole frame. While the screen cannot be shown, the device shows what
    // it can instead (a notice) and asks for the frame again once it can.
    void (*present)(const pc_frame* frame, const pc_frame* shown);
    // The one line break the program writes to its standard output at the
    // end of the run; the PC has shown the last screen before it.
    void (*line_break)();
    // Ends the program at once (Ctrl-C at a checked read, a lost terminal).
    // Never returns; clang accepts no [[noreturn]] on a function pointer.
    void (*end_program)(pc_end why);
    // While on, a write past the file size limit fails with an error instead
    // of the limit's signal ending the program.
    void (*file_size_errors)(bool on);
};

void pc_install(const pc_device* device);

// Resets screen memory, cursor and type-ahead to a freshly booted PC: black
// blanks, cursor at the top left as an underline.
void pc_reset_state();

// --- Video services ----------------------------------------------------------
void bios_set_cursor_shape(uint8_t top, uint8_t bottom);                 // 01h
void bios_set_cursor_pos(uint8_t page, uint8_t row0, uint8_t col0);      // 02h
void bios_get_cursor_shape(uint8_t page, uint8_t* top, uint8_t* bottom); // 03h
// 09h: writes count cells from the cursor in cell order; the cursor stays.
void bios_write_cells(uint8_t page, uint8_t glyph, uint8_t attribute, uint16_t count);
// CRT status port, bit 0: a terminal has no retrace, so the bit simply
// alternates and a retrace wait passes at once.
uint8_t crt_status_port();

// --- Keyboard: type-ahead of PC key codes --------------------------------------
// An extended key is two codes in a row: 0 and its scan code.
constexpr int TYPEAHEAD_SIZE = 4096;
// Keys in the type-ahead before the program reads (the in-memory PC of the
// tests); a device returns its keys from read_keys instead.
bool typeahead_push(uint8_t code); // false when the type-ahead is full
int typeahead_count();
void typeahead_clear();

// --- Console functions --------------------------------------------------------
uint8_t dos_read_key();         // 07h: no echo, no break check
uint8_t dos_read_key_checked(); // 08h: no echo, Ctrl-C ends the program
uint8_t dos_flush_read_key();   // 0Ch with 07h: discard type-ahead, then read
void dos_bell();                // 02h with 0x07

// --- Clock ----------------------------------------------------------------------
void read_local_clock(pc_clock* now);

// --- Display --------------------------------------------------------------------
// Whether a frame may go out now: busy work shows its progress when it is due.
bool display_due();
int display_ms_until_due();
// Work that has just begun shows itself one display interval from now at the
// earliest: work done sooner sends only its final screen.
void display_restart_interval();
// Shows the screen now.
void display_present();
// Whether screen memory or the cursor differs from the last frame shown.
bool display_frame_pending();
// Before a timed wait: the pending frame goes out, as soon as the display
// interval allows (waiting for it, keys read meanwhile go into the
// type-ahead).
void display_send_pending();
// Waits until the last frame has been up for a display interval.
void display_wait_until_due();
// One wait of a timed pause: until the local clock's second may have changed
// (the caller sends the pending frame first).
void pause_to_next_second();
void console_line_break();

// --- Files ------------------------------------------------------------------------
void pc_file_size_errors(bool on);

// Whether a cursor shape shows no cursor: first line 0x14 with last line 0x00,
// or the first line's bit 5 set (the adapter's own "cursor off" bit).
bool cursor_shape_hides(uint8_t top, uint8_t bottom);

// --- Clean-up on every way out ---------------------------------------------------
// One routine that every way out of the program runs before it ends (signals
// included), such as removing a half-written file. It must be safe to run
// from a signal handler. Nothing runs until one is set.
void pc_set_exit_cleanup(void (*cleanup)());
void pc_run_exit_cleanup();
// A routine that an abnormal end runs after the terminal was given back, to
// say on standard error what became of the work under way. Also safe to run
// from a signal handler.
void pc_set_exit_notice(void (*notice)());
void pc_run_exit_notice();
