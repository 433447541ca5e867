// The Windows console's view of the PC screen, worked out without touching
// the console: screen memory as the console's cells, the part of the
// screen a frame changes, the CGA's colours as the console's colour table,
// the cursor's shape as the console's cursor, and the blink of attribute
// bit 7.
#pragma once

#include <windows.h>

#include <cstdint>

#include "screen/platform/pc.h"

// Attribute bit 7: on the PC it blinks the cell's glyph, and the background
// has only the eight colours of bits 4 to 6.
constexpr uint8_t ATTRIBUTE_BLINK = 0x80;
// The adapter blinks at 1.875 Hz: 16 of 60 frames a second on, 16 off.
constexpr int BLINK_HALF_PERIOD_MS = 267;

// Screen memory as the console's cells: the glyph of code page 437 as its
// UTF-16 unit, the foreground and background as the console's colour
// numbers (the PC's own: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright).
// A blinking cell shows its glyph in its background colour while
// blink_hidden.
void console_frame_cells(const uint8_t* video, bool blink_hidden, CHAR_INFO* cells);

// The smallest rectangle of the screen (inclusive, as the console counts
// it) that holds every cell of screen memory next that differs from shown,
// and every blinking cell of next when the blink phase changed since shown
// was drawn; false when there is none.
bool console_changed_rect(const uint8_t* shown, const uint8_t* next, bool blink_phase_changed,
                          SMALL_RECT* rect);

// Whether any cell blinks: only then does the screen change with the time.
bool console_frame_blinks(const uint8_t* video);

// The CGA's sixteen colours as the console's colour table, by colour number.
void console_cga_colour_table(COLORREF* table);

// The cursor for a PC cursor shape: hidden as the PC hides it, an underline
// for the text mode's own lines 6 to 7, a block for any other shape.
CONSOLE_CURSOR_INFO console_cursor_info(uint8_t top, uint8_t bottom);
