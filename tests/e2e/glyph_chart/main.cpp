// A chart of everything the terminal device can show: the 256 glyphs of code
// page 437 and the thirty colour constants, drawn by the screen layer into
// screen memory and shown through the real terminal until a key is pressed.
// The end-to-end tests read it back from the terminal.
#include <unistd.h>

#include "screen/platform/pc.h"
#include "screen/platform/terminal/terminal.h"
#include "screen/scr.h"
#include "tests/e2e/glyph_chart/chart_layout.h"
#include "tests/support/colour_constants.h"

namespace {

void draw_glyphs() {
    for (int byte = 0; byte < 256; ++byte)
        scr_fill(static_cast<uint8_t>(byte), glyph_chart::glyph_column(byte),
                 glyph_chart::glyph_row(byte), 1, 1, glyph_chart::GLYPH_ATTRIBUTE);
}

void draw_colour_samples() {
    for (int i = 0; i < 30; ++i)
        for (int cell = 0; cell < glyph_chart::SAMPLE_CELLS; ++cell)
            scr_fill(glyph_chart::SAMPLE_GLYPHS[cell],
                     static_cast<uint8_t>(glyph_chart::sample_column(i) + cell),
                     static_cast<uint8_t>(glyph_chart::sample_row(i)), 1, 1, COLOUR_CONSTANTS[i]);
}

} // namespace

int main() {
    if (!terminal_start(STDIN_FILENO, STDOUT_FILENO)) return 1;
    scr_clear(0, BLACK_ON_BLACK);
    draw_glyphs();
    draw_colour_samples();
    scr_locate(glyph_chart::CURSOR_COLUMN, glyph_chart::CURSOR_ROW);
    scr_cursor_on();
    dos_read_key();
    terminal_stop();
    return 0;
}
