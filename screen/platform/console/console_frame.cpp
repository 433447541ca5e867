/*
 * Turns screen memory, two bytes a cell with the character first and its attribute second, into
 * the structures the Windows console calls take. Nothing is kept between calls: the caller holds
 * the bytes last drawn and tracks the blink phase. The changed rectangle therefore fits only if
 * shown matches what the console displays.
 */
#include "screen/platform/console/console_frame.h"

#include "screen/platform/cp437.h"
#include "screen/platform/terminal/cga_colours.h"

namespace {

// The console's cursor sizes, in percent of the cell: the text mode's
// two-line underline is a quarter of its eight lines.
constexpr DWORD CURSOR_UNDERLINE_PERCENT = 25;
constexpr DWORD CURSOR_BLOCK_PERCENT = 100;

// Bit 7 is dropped, since the console would take it as a bright background: 0x9E gives 0x1E, or
// 0x11 while the blink is hidden.
WORD console_attribute(uint8_t attribute, bool blink_hidden) {
    uint8_t background = (attribute >> 4) & 0x07;
    uint8_t foreground = attribute & 0x0F;
    if ((attribute & ATTRIBUTE_BLINK) && blink_hidden) foreground = background;
    return static_cast<WORD>(foreground | (background << 4));
}

} // namespace

void console_frame_cells(const uint8_t* video, bool blink_hidden, CHAR_INFO* cells) {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        cells[i].Char.UnicodeChar = static_cast<WCHAR>(cp437_to_codepoint(video[2 * i]));
        cells[i].Attributes = console_attribute(video[2 * i + 1], blink_hidden);
    }
}

bool console_changed_rect(const uint8_t* shown, const uint8_t* next, bool blink_phase_changed,
                          SMALL_RECT* rect) {
    // Starts inside out, so the first changed cell sets all four edges; bottom still at -1 means
    // none was found.
    int top = SCREEN_ROWS, bottom = -1, left = SCREEN_COLS, right = -1;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int col = 0; col < SCREEN_COLS; ++col) {
            int at = 2 * (row * SCREEN_COLS + col);
            // Testing next alone is enough: a cell that has stopped blinking differs in its
            // attribute byte.
            bool blinks = blink_phase_changed && (next[at + 1] & ATTRIBUTE_BLINK);
            if (!blinks && shown[at] == next[at] && shown[at + 1] == next[at + 1]) continue;
            if (row < top) top = row;
            bottom = row;
            if (col < left) left = col;
            if (col > right) right = col;
        }
    }
    if (bottom < 0) return false;
    rect->Left = static_cast<SHORT>(left);
    rect->Top = static_cast<SHORT>(top);
    rect->Right = static_cast<SHORT>(right);
    rect->Bottom = static_cast<SHORT>(bottom);
    return true;
}

bool console_frame_blinks(const uint8_t* video) {
    for (int i = 0; i < SCREEN_CELLS; ++i)
        if (video[2 * i + 1] & ATTRIBUTE_BLINK) return true;
    return false;
}

void console_cga_colour_table(COLORREF* table) {
    for (int i = 0; i < 16; ++i)
        table[i] = RGB(CGA_COLOURS[i].r, CGA_COLOURS[i].g, CGA_COLOURS[i].b);
}

CONSOLE_CURSOR_INFO console_cursor_info(uint8_t top, uint8_t bottom) {
    CONSOLE_CURSOR_INFO info;
    info.bVisible = cursor_shape_hides(top, bottom) ? FALSE : TRUE;
    bool underline = top == CURSOR_UNDERLINE_TOP && bottom == CURSOR_UNDERLINE_BOTTOM;
    // Set for a hidden cursor too, as the console accepts only sizes from 1 to 100.
    info.dwSize = underline ? CURSOR_UNDERLINE_PERCENT : CURSOR_BLOCK_PERCENT;
    return info;
}
