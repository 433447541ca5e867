/*
 * Turns rectangles of the in-memory PC's screen into text and finds writes that strayed outside a
 * rectangle. glyph_rows and attr_rows read cells by column and row, while the snapshot, the
 * pattern and the comparison go straight to video_mem. A test takes screen_bytes before the
 * drawing and hands that copy to changed_outside afterwards.
 */
#include "support/panel_fixture.h"

#include <cstring>

#include "main_flow/main_flow.h"
#include "panels/panels.h"
#include "screen/platform/terminal/cp437.h"
#include "screen/scr.h"
#include "support/mem_pc.h"

std::string glyph_rows(int column, int row, int width, int height) {
    std::string out;
    for (int r = row; r < row + height; ++r) {
        if (r != row) out += '\n';
        for (int c = column; c < column + width; ++c) {
            char utf8[4];
            int length = cp437_to_utf8(mem_pc_glyph(c, r), utf8);
            // A glyph can take several bytes in UTF-8, so the returned length decides how much of
            // the buffer is appended.
            out.append(utf8, static_cast<std::size_t>(length));
        }
    }
    return out;
}

std::string attr_rows(int column, int row, int width, int height,
                      std::initializer_list<attr_letter> legend) {
    std::string out;
    for (int r = row; r < row + height; ++r) {
        if (r != row) out += '\n';
        for (int c = column; c < column + width; ++c) {
            char letter = '?';
            // The search runs through the whole legend, so of two entries with the same attribute
            // the last gives the letter.
            for (const attr_letter& entry : legend)
                if (entry.attribute == mem_pc_attr(c, r)) letter = entry.letter;
            out += letter;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) out += '\n';
        out += rows[i];
    }
    return out;
}

std::vector<uint8_t> screen_bytes() {
    return std::vector<uint8_t>(video_mem, video_mem + SCREEN_BYTES);
}

void fill_screen_pattern() {
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
        // Both values wrap at 256: cell 0 gets 1 and 5, cell 1 gets 8 and 18.
        video_mem[2 * cell] = static_cast<uint8_t>(cell * 7 + 1);
        video_mem[2 * cell + 1] = static_cast<uint8_t>(cell * 13 + 5);
    }
}

bool changed_outside(const std::vector<uint8_t>& before, int column, int row, int width,
                     int height) {
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        for (int c = 1; c <= SCREEN_COLS; ++c) {
            bool inside = c >= column && c < column + width && r >= row && r < row + height;
            // Columns and rows count from 1, cells from 0: column 80, row 25 is cell 1999.
            int cell = (r - 1) * SCREEN_COLS + (c - 1);
            if (!inside && (before[2 * cell] != video_mem[2 * cell] ||
                            before[2 * cell + 1] != video_mem[2 * cell + 1]))
                return true;
        }
    }
    return false;
}

void PanelTest::SetUp() {
    mem_pc_install();
    scr_reset_settings();
    // The panels share these buffers, so text from an earlier test would otherwise still be there.
    std::memset(status_text, 0, sizeof status_text);
    std::memset(date_text, 0, sizeof date_text);
    std::memset(time_text, 0, sizeof time_text);
    active_page = 0;
}
