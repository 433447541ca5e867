/*
 * Draws by writing glyph and attribute pairs straight into video_mem, after turning a (column,
 * row) counted from 1 into one cell index. Writes of whole cells end in put_cell, which drops
 * those off the screen and waits for the retrace, so its callers may run past the edge. Cursor
 * work and scr_clear go through the bios_ calls instead, which count from 0. scr_cursor_off has to
 * run before scr_cursor_on, which sets the shape saved there, and scr_save and scr_restore share
 * one buffer layout.
 */
#include "screen/scr.h"

#include "screen/platform/pc.h"

uint8_t snow_check = 1;
uint8_t scr_page = 0;
uint8_t beep_on = 1;
uint8_t cursor_top = 0;
uint8_t cursor_bottom = 0;
uint8_t scr_status = 0;

namespace {

// Every drawing operation steps through screen memory by cell index, so a run
// past column 80 goes on in column 1 of the next row; cells past the last one
// of the screen are dropped.
int cell_of(uint8_t column, uint8_t row) {
    // (1, 1) gives cell 0 and (80, 25) gives 1999. Row 0 gives a negative index, which on_screen
    // rejects, but column 0 of row 2 gives 79, the last cell of row 1.
    return (row - 1) * SCREEN_COLS + (column - 1);
}
bool on_screen(int cell) {
    return cell >= 0 && cell < SCREEN_CELLS;
}

// Without retrace on a terminal the port's bit alternates, so this passes at
// once; it stays so that snow_check keeps its meaning.
void wait_for_retrace() {
    if (!snow_check) return;
    // Lets a retrace already under way finish, so that the second loop catches the start of a new
    // one.
    while (crt_status_port() & 1) {
    }
    while (!(crt_status_port() & 1)) {
    }
}

void put_cell(int cell, uint8_t glyph, uint8_t attribute) {
    if (!on_screen(cell)) return;
    wait_for_retrace();
    video_mem[2 * cell] = glyph;
    video_mem[2 * cell + 1] = attribute;
}

void put_cursor_at_cell(int cell) {
    // The row may fall below the screen (26 or more): the cursor then shows nowhere.
    bios_set_cursor_pos(scr_page, static_cast<uint8_t>(cell / SCREEN_COLS),
                        static_cast<uint8_t>(cell % SCREEN_COLS));
}

} // namespace

void scr_cursor_off() {
    // The shape has to be read before it is replaced, or scr_cursor_on would have nothing to bring
    // back.
    bios_get_cursor_shape(0, &cursor_top, &cursor_bottom);
    bios_set_cursor_shape(CURSOR_HIDDEN_TOP, CURSOR_HIDDEN_BOTTOM);
}

void scr_cursor_on() {
    bios_set_cursor_shape(cursor_top, cursor_bottom);
}

void scr_locate(uint8_t column, uint8_t row) {
    bios_set_cursor_pos(scr_page, static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

void scr_put_text(const uint8_t* text, uint8_t column, uint8_t row, uint8_t attribute) {
    int cell = cell_of(column, row);
    int count = 0;
    for (; text[count] != 0; ++count) put_cell(cell + count, text[count], attribute);
    // The cursor ends on the cell after the last character, or at the start position when the text
    // is empty. Text that ends in column 80 leaves it in column 1 of the next row.
    put_cursor_at_cell(cell + count);
}

void scr_put_text(const char* text, uint8_t column, uint8_t row, uint8_t attribute) {
    scr_put_text(reinterpret_cast<const uint8_t*>(text), column, row, attribute);
}

void scr_paint(uint8_t column, uint8_t row, uint8_t count, uint8_t attribute) {
    int cell = cell_of(column, row);
    for (int i = 0; i < count; ++i) {
        // Indexes only rise, so nothing after the first cell past the end can be on the screen. A
        // start before cell 0 paints nothing at all.
        if (!on_screen(cell + i)) break;
        wait_for_retrace();
        video_mem[2 * (cell + i) + 1] = attribute;
    }
}

void scr_fill(uint8_t glyph, uint8_t column, uint8_t row, uint8_t width, uint8_t height,
              uint8_t attribute) {
    int start = cell_of(column, row);
    // Rows are not clipped at the right edge: width 4 from column 79 also fills columns 1 and 2 of
    // the row below.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) put_cell(start + r * SCREEN_COLS + c, glyph, attribute);
}

void scr_line(uint8_t glyph, uint8_t direction, uint8_t column, uint8_t row, uint8_t length,
              uint8_t attribute) {
    if (row < 1 || row > SCREEN_ROWS || column < 1 || column > SCREEN_COLS || length == 0) return;
    // Any direction other than V or v runs across, one cell at a time, and may wrap into the next
    // row; a vertical line steps a whole row and stops at the bottom.
    bool down = direction == 'V' || direction == 'v';
    int cell = cell_of(column, row);
    for (int i = 0; i < length; ++i) {
        if (down && row + i > SCREEN_ROWS) break;
        put_cell(cell + i * (down ? SCREEN_COLS : 1), glyph, attribute);
    }
}

namespace {

struct frame_glyphs {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

frame_glyphs glyphs_for(uint8_t horizontal_style, uint8_t vertical_style) {
    // Only D or d selects double lines; any other style byte means single. The four cases exist
    // because corners differ where a double side meets a single one.
    bool double_h = horizontal_style == 'D' || horizontal_style == 'd';
    bool double_v = vertical_style == 'D' || vertical_style == 'd';
    if (double_h && double_v) return {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
    if (double_h) return {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};
    if (double_v) return {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA};
    return {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
}

} // namespace

void scr_box(uint8_t horizontal_style, uint8_t vertical_style, uint8_t column, uint8_t row,
             uint8_t width, uint8_t height, uint8_t attribute) {
    // The status is set ahead of each check, so an early return leaves the number of the check
    // that failed: 1 row, 2 column, 3 width, 4 height. Zero means that all passed.
    scr_status = 1;
    frame_glyphs g = glyphs_for(horizontal_style, vertical_style);
    if (row < 1 || row > SCREEN_ROWS) return;
    scr_status = 2;
    if (column < 1 || column > SCREEN_COLS) return;
    scr_status = 3;
    if (width < 2 || width > SCREEN_COLS) return;
    scr_status = 4;
    int top_left = cell_of(column, row);
    int top_right = top_left + width - 1;
    put_cell(top_left, g.top_left, attribute);
    put_cell(top_right, g.top_right, attribute);
    // The height is tested after the top corners are drawn, so a height of 1 returns status 4 with
    // both corners on the screen.
    if (height < 2 || height > SCREEN_ROWS) return;
    scr_status = 0;
    int bottom_left = top_left + (height - 1) * SCREEN_COLS;
    // Both loops skip the first and last position, which belong to the corners; a 2x2 box is
    // corners alone.
    for (int r = 1; r < height - 1; ++r) {
        put_cell(top_left + r * SCREEN_COLS, g.vertical, attribute);
        put_cell(top_right + r * SCREEN_COLS, g.vertical, attribute);
    }
    put_cell(bottom_left, g.bottom_left, attribute);
    put_cell(bottom_left + width - 1, g.bottom_right, attribute);
    for (int c = 1; c < width - 1; ++c) {
        put_cell(top_left + c, g.horizontal, attribute);
        put_cell(bottom_left + c, g.horizontal, attribute);
    }
}

void scr_save(uint8_t* buffer, uint8_t column, uint8_t row, uint8_t width, uint8_t height) {
    int start = cell_of(column, row);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            int cell = start + r * SCREEN_COLS + c;
            // Cells are packed by the rectangle's own width: with width 10, row offset 1 and
            // column offset 2 start at byte 24.
            uint8_t* out = buffer + 2 * (r * width + c);
            // A cell off the screen keeps its place in the buffer but its two bytes stay as they
            // were; scr_restore drops the same cell when given the same rectangle.
            if (!on_screen(cell)) continue;
            wait_for_retrace();
            out[0] = video_mem[2 * cell];
            out[1] = video_mem[2 * cell + 1];
        }
    }
}

void scr_restore(const uint8_t* buffer, uint8_t column, uint8_t row, uint8_t width,
                 uint8_t height) {
    int start = cell_of(column, row);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The width must equal the one used for saving, or the rows are read from the wrong
            // offsets.
            const uint8_t* in = buffer + 2 * (r * width + c);
            put_cell(start + r * SCREEN_COLS + c, in[0], in[1]);
        }
    }
}

void scr_fill(uint8_t glyph, const scr_rect& area, uint8_t attribute) {
    scr_fill(glyph, area.column, area.row, area.width, area.height, attribute);
}

void scr_save(uint8_t* buffer, const scr_rect& area) {
    scr_save(buffer, area.column, area.row, area.width, area.height);
}

void scr_restore(const uint8_t* buffer, const scr_rect& area) {
    scr_restore(buffer, area.column, area.row, area.width, area.height);
}

void scr_clear(uint8_t page, uint8_t attribute) {
    // bios_write_cells is given no position, so the cursor is sent to the top left first.
    bios_set_cursor_pos(page, 0, 0);
    bios_write_cells(page, BLANK_CH, attribute, SCREEN_CELLS);
}

uint8_t scr_flush_key() {
    return dos_flush_read_key();
}

void fill_text(uint8_t* buffer, uint16_t count, uint8_t character) {
    for (uint16_t i = 0; i < count; ++i) buffer[i] = character;
    // The terminator goes after the count characters, so the buffer needs count + 1 bytes; a count
    // of 0 gives an empty string.
    buffer[count] = 0;
}
