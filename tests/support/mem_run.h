// Runs the whole program on the in-memory PC with a script of keys and
// records the screens it shows: the screen memory and the cursor at every key
// wait, the screens held during timed pauses, and the last screen after the
// program ended. A test of the real terminal replays the same keys there and
// expects the same screens, so no expected screen is written by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/platform/pc.h"

struct shown_screen {
    std::vector<uint8_t> cells; // screen memory: glyph byte then attribute byte
    int cursor_col0 = 0;
    int cursor_row0 = 0;
    bool cursor_visible = false;

    // The cursor's place matters only while it is shown.
    bool operator==(const shown_screen& other) const {
        return cells == other.cells && cursor_visible == other.cursor_visible &&
               (!cursor_visible ||
                (cursor_col0 == other.cursor_col0 && cursor_row0 == other.cursor_row0));
    }
    uint8_t glyph(int col0, int row0) const { return cells[2 * (row0 * SCREEN_COLS + col0)]; }
    uint8_t attribute(int col0, int row0) const {
        return cells[2 * (row0 * SCREEN_COLS + col0) + 1];
    }
};

// A screen held while the program paused on the clock, and how many
// arrivals it had been given by then.
struct paused_screen {
    int arrivals_before;
    shown_screen screen;
};

struct mem_run_result {
    // waits[i] is on the screen while the program waits for arrival i; one
    // more wait is recorded when the program waits after the last arrival.
    std::vector<shown_screen> waits;
    // Each change of screen seen during timed pauses, in order.
    std::vector<paused_screen> pauses;
    // The screen when the program returned (or stopped waiting for keys).
    shown_screen last;
    bool ended = false; // the program returned on its own
    int line_breaks = 0;
};

// One arrival is what the user's key puts into the type-ahead at once: one
// code, or 0 and the scan code of an extended key.
using key_arrival = std::vector<uint8_t>;

// Runs varnett_main() in folder (the working directory for the run) from a
// freshly booted in-memory PC; each time the program waits for a key with
// the type-ahead empty, the next arrival comes.
mem_run_result mem_run(const std::vector<key_arrival>& arrivals, const std::string& folder);

// The screen memory and cursor of the in-memory PC right now.
shown_screen current_screen();
