// The screen layer: the 80x25 cell screen, its colour constants, the cursor,
// and the drawing operations every screen of VARNETT is made of. Positions are
// (column, row) counted from 1.
#pragma once

#include <cstdint>

#include "screen/platform/pc.h"

// Attribute bytes: bits 0-3 foreground, 4-6 background, 7 blink.
constexpr uint8_t BLACK_ON_BLACK = 0x00;
constexpr uint8_t WHITE_ON_BLACK = 0x0F;
constexpr uint8_t BLACK_ON_GREY = 0x70;
constexpr uint8_t BLUE_ON_GREY = 0x71;
constexpr uint8_t RED_ON_GREY = 0x74;
constexpr uint8_t GREY_ON_GREY = 0x77;
constexpr uint8_t LBLUE_ON_GREY = 0x79;
constexpr uint8_t YELLOW_ON_GREY = 0x7E;
constexpr uint8_t YELLOW_ON_BLUE = 0x1E;
constexpr uint8_t LCYAN_ON_BLUE = 0x1B;
constexpr uint8_t BLUE_ON_BLUE = 0x11;
constexpr uint8_t WHITE_ON_CYAN = 0x3F;
constexpr uint8_t BLACK_ON_CYAN = 0x30;
constexpr uint8_t BLUE_ON_CYAN = 0x31;
constexpr uint8_t CYAN_ON_CYAN = 0x33;
constexpr uint8_t BLACK_ON_GREEN = 0x20;
constexpr uint8_t YELLOW_ON_GREEN = 0x2E;
constexpr uint8_t LBLUE_ON_GREEN = 0x29;
constexpr uint8_t WHITE_ON_GREEN = 0x2F;
constexpr uint8_t WHITE_ON_MAGENTA = 0x5F;
constexpr uint8_t YELLOW_ON_MAGENTA = 0x5E;
constexpr uint8_t MAGENTA_ON_MAGENTA = 0x55;
constexpr uint8_t WHITE_ON_RED = 0x4F;
constexpr uint8_t YELLOW_ON_RED = 0x4E;
constexpr uint8_t RED_ON_RED = 0x44;
constexpr uint8_t YELLOW_ON_BLUE_BLINK = 0x9E;
constexpr uint8_t WHITE_ON_BLUE_BLINK = 0x9F;
constexpr uint8_t YELLOW_ON_MAGENTA_BLINK = 0xDE;
constexpr uint8_t YELLOW_ON_GREEN_BLINK = 0xAE;
constexpr uint8_t WHITE_ON_RED_BLINK = 0xCF;

// Glyph and key constants.
constexpr uint8_t NEWLINE_CH = 0x0A;
constexpr uint8_t BLANK_CH = 0x20;
constexpr uint8_t TAB_CH = 0x09;
constexpr uint8_t BLOCK_CH = 0xDB;
constexpr uint8_t FILL_CH = 0x20;
constexpr uint8_t RULE_CH = 0xC4;
constexpr uint8_t EOF_CH = 0x1A;

constexpr uint8_t ENTER_CH = 0x0D;
constexpr uint8_t ESC_CH = 0x1B;
constexpr uint8_t BACKSPACE_CH = 0x08;

// A rectangle of the screen: its top left cell and its size in cells.
struct scr_rect {
    uint8_t column, row, width, height;
};

// The bytes that scr_save keeps of a rectangle: glyph and attribute of each cell.
constexpr int scr_rect_bytes(const scr_rect& r) {
    return r.width * r.height * 2;
}
constexpr bool scr_rect_on_screen(const scr_rect& r) {
    return r.column >= 1 && r.row >= 1 && r.column + r.width - 1 <= SCREEN_COLS &&
           r.row + r.height - 1 <= SCREEN_ROWS;
}
constexpr bool scr_rect_contains(const scr_rect& outer, const scr_rect& inner) {
    return inner.column >= outer.column && inner.row >= outer.row &&
           inner.column + inner.width <= outer.column + outer.width &&
           inner.row + inner.height <= outer.row + outer.height;
}

// Layer settings and state.
// Non-zero: each cell a drawing operation reads or writes in screen memory
// waits for the next horizontal retrace first (on a terminal, which has none,
// the wait passes at once). scr_clear and the field editor write through the
// video services and never wait.
extern uint8_t snow_check;
extern uint8_t scr_page;   // page whose cursor scr_locate and scr_put_text place
extern uint8_t beep_on;    // the field editor rings the bell only while non-zero
extern uint8_t cursor_top; // shape that scr_cursor_on sets
extern uint8_t cursor_bottom;
extern uint8_t scr_status; // outcome of the last scr_box or field edit

void scr_cursor_off();
void scr_cursor_on();
void scr_locate(uint8_t column, uint8_t row);
void scr_put_text(const uint8_t* text, uint8_t column, uint8_t row, uint8_t attribute);
void scr_put_text(const char* text, uint8_t column, uint8_t row, uint8_t attribute);
void scr_paint(uint8_t column, uint8_t row, uint8_t count, uint8_t attribute);
void scr_fill(uint8_t glyph, uint8_t column, uint8_t row, uint8_t width, uint8_t height,
              uint8_t attribute);
void scr_line(uint8_t glyph, uint8_t direction, uint8_t column, uint8_t row, uint8_t length,
              uint8_t attribute);
void scr_box(uint8_t horizontal_style, uint8_t vertical_style, uint8_t column, uint8_t row,
             uint8_t width, uint8_t height, uint8_t attribute);
void scr_save(uint8_t* buffer, uint8_t column, uint8_t row, uint8_t width, uint8_t height);
void scr_restore(const uint8_t* buffer, uint8_t column, uint8_t row, uint8_t width, uint8_t height);
// The same for a named rectangle; buffer holds scr_rect_bytes(area).
void scr_fill(uint8_t glyph, const scr_rect& area, uint8_t attribute);
void scr_save(uint8_t* buffer, const scr_rect& area);
void scr_restore(const uint8_t* buffer, const scr_rect& area);
void scr_clear(uint8_t page, uint8_t attribute);
uint8_t scr_flush_key();
void fill_text(uint8_t* buffer, uint16_t count, uint8_t character);
