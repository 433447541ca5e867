// The in-memory PC: screen memory and cursor as on the real PC, keys from a
// script, a clock that moves only when the program waits, and a count of
// bells. Tests drive the whole program on it and read the cells back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screen/platform/pc.h"

// Thrown when the program waits for a key and the script has none left, and
// when the program ends through pc_device::end_program.
struct mem_pc_script_ended {};
struct mem_pc_program_ended {
    pc_end why;
};

// Installs the in-memory PC and resets it: black screen, empty type-ahead and
// script, clock at 2026-12-22 10:00:00, no bells.
void mem_pc_install();
// The in-memory PC's own hooks, for a test that wraps one of them or calls
// one as the program would.
const pc_device& mem_pc_device();

// Keys typed before the program reads: they sit in the type-ahead now, and a
// flush discards them.
void mem_pc_type_ahead(const std::vector<uint8_t>& codes);
// Keys the user types while the program waits: one code arrives each time the
// program waits for a key with the type-ahead empty.
void mem_pc_script(const std::vector<uint8_t>& codes);
// From a wait hook (mem_pc_on_wait): codes that arrive together in this
// wait, before the script's next code.
void mem_pc_arrive(const std::vector<uint8_t>& codes);
// Script helpers: text as character codes, and an extended key as 0, scan.
void mem_pc_script_text(const std::string& text);
void mem_pc_script_key(uint8_t scan);
int mem_pc_script_left();

// Fake clock. It moves only when the program waits on it (a timed read of the
// keys: a timed pause, or a frame that waits for the display interval) or when a
// test moves it; key waits take no time.
void mem_pc_set_clock(const pc_clock& now, int millis = 0);
void mem_pc_advance_ms(long long ms);
pc_clock mem_pc_clock();
long long mem_pc_elapsed_ms(); // fake milliseconds since install
// How many times the program waited on the clock.
int mem_pc_waits();

// Every frame the program showed, with the fake time it went out. Frames go
// out at most once in 50 fake milliseconds, as on a terminal, unless
// mem_pc_set_display_due(true).
struct mem_pc_frame {
    long long at_ms;
    std::vector<uint8_t> cells; // screen memory: glyph byte then attribute byte
};
const std::vector<mem_pc_frame>& mem_pc_frames();

int mem_pc_bells();
int mem_pc_line_breaks();

// Called each time the program waits for a key (after the screen is shown).
void mem_pc_on_wait(std::function<void()> hook);
// Called on every present the program asks for (display_present).
void mem_pc_on_present(std::function<void()> hook);
// Makes the display due always (default: 50 ms after the last frame on the
// fake clock), so busy work presents at every chance it checks.
void mem_pc_set_display_due(bool always);
// Times the display interval and the frames by the real clock from now on,
// for work that waits on real files (a named pipe).
void mem_pc_display_on_real_time();

// Reading the screen back.
uint8_t mem_pc_glyph(int column, int row);
uint8_t mem_pc_attr(int column, int row);
// The glyphs of a row, columns from..to, as bytes.
std::string mem_pc_row_text(int row, int from = 1, int to = 80);
// The screen as 25 lines of glyphs (CP437 bytes) and 25 lines of attributes
// as two hex digits a cell, for fixtures and failure messages.
std::string mem_pc_dump();
bool mem_pc_cursor_visible();
int mem_pc_cursor_column(); // 1-based
int mem_pc_cursor_row();    // 1-based
