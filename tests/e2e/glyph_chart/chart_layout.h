// Where the glyph chart puts things, shared by the chart program and the
// test that reads the chart back from the terminal. Positions are (column,
// row) counted from 1, as the screen layer counts them.
#pragma once

#include <cstdint>

#include "screen/scr.h"

namespace glyph_chart {

// Rows 1 to 16: byte 0xRC at row R + 1, three columns apart so that a glyph
// the terminal drew too wide would run into a blank and be seen.
constexpr uint8_t GLYPH_ATTRIBUTE = YELLOW_ON_BLUE;
constexpr int glyph_column(int byte) {
    return 5 + 3 * (byte & 0x0F);
}
constexpr int glyph_row(int byte) {
    return 1 + (byte >> 4);
}

// Rows 18 to 25: four colour constants a row, each on a sample of cells whose
// glyphs show the foreground (a letter, a solid block, a shade) and the
// background (a blank).
constexpr int SAMPLES_PER_ROW = 4;
constexpr int SAMPLE_WIDTH = 20;
constexpr uint8_t SAMPLE_GLYPHS[] = {'A', 0xDB, 0xB1, ' ', 'z', 0x03};
constexpr int SAMPLE_CELLS = sizeof SAMPLE_GLYPHS;
constexpr int sample_column(int constant_index) {
    return 1 + (constant_index % SAMPLES_PER_ROW) * SAMPLE_WIDTH;
}
constexpr int sample_row(int constant_index) {
    return 18 + constant_index / SAMPLES_PER_ROW;
}
static_assert(sample_row(29) <= 25, "all thirty constants fit on the screen");

// The cursor is left shown on the free row 17, so its place is checked too.
constexpr int CURSOR_COLUMN = 40;
constexpr int CURSOR_ROW = 17;

} // namespace glyph_chart
