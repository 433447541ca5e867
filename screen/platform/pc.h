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

// The device behind the services. Every hook is required.
//
// What the user sees is the last frame the device showed. Busy work and
// timed pauses send frames at most once a display interval (50 ms on a
// terminal); the common code below sends the pending frame before every
// wait (at once before a key read), so no screen the program holds for the
// user is skipped.
struct pc_device {
    // Waits once for keys to arrive in the type-ahead or for a signal's work
    // to be done; may return with the type-ahead still empty. While keys are
    // held (keys_held) it leaves the keys unread and waits for the screen.
    void (*wait_for_keys)();
    // Move keys that have already arrived into the type-ahead, without
    // waiting; none while keys are held.
    void (*collect_keys)();
    // Drops the key whose bytes have begun to arrive but do not make a whole
    // key yet (an ESC that may begin a sequence, a sequence cut short), and
    // its rest when it comes: for a read that discards the keys typed ahead.
    void (*drop_held_keys)();
    // Whether keys must wait: the screen cannot be shown (a window too small
    // for it), so a key read now would act on a screen nobody saw.
    bool (*keys_held)();
    void (*bell)();
    void (*read_clock)(pc_clock* now);
    // Waits up to timeout_ms; keys that arrive meanwhile go into the
    // type-ahead (unless held), a signal's work is done.
    void (*wait_briefly)(int timeout_ms);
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
    // Shows the screen now.
    void (*present)();
    // The one line break the program writes to its standard output at the
    // end of the run, after the last screen has been shown.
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
bool typeahead_push(uint8_t code);                   // false when the type-ahead is full
void typeahead_push_key(uint8_t code, uint8_t scan); // scan used when code is 0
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
// interval allows (waiting for it, keys arriving meanwhile go into the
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
