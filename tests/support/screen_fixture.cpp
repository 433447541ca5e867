/*
 * Sets up a fresh in-memory PC for each test and compares what is drawn on it with expected glyph
 * and attribute rows. cell_utf8 and letter_of translate one cell each, and both the row readers
 * and screen_rect_is are built on them, so a printed rectangle and a compared one use the same
 * notation. For strays outside a rectangle, a test keeps the bytes from screen_bytes, usually over
 * a pattern, and passes them to changed_outside after drawing.
 */
#include "support/screen_fixture.h"

#include <cstring>

#include "panels/panels.h"
#include "panels/shared_screen.h"
#include "screen/platform/cp437.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"
#include "support/utf8.h"

void pc_screen_test::SetUp() {
    mem_pc_install();
    scr_reset_settings();
}

void PanelTest::SetUp() {
    mem_pc_install();
    scr_reset_settings();
    // sizeof covers the whole of each buffer, so nothing from an earlier test stays behind a
    // shorter new text.
    std::memset(status_text, 0, sizeof status_text);
    std::memset(date_text, 0, sizeof date_text);
    std::memset(time_text, 0, sizeof time_text);
    active_page = 0;
}

namespace {

std::string cell_utf8(int column, int row) {
    char utf8[4];
    int length = cp437_to_utf8(mem_pc_glyph(column, row), utf8);
    return std::string(utf8, static_cast<size_t>(length));
}

} // namespace

char letter_of(uint8_t attribute, attr_legend legend) {
    // The first entry with the attribute wins, so the order of the legend matters when an
    // attribute is listed twice.
    for (const attr_letter& entry : legend)
        if (entry.attribute == attribute) return entry.letter;
    return '?';
}

std::string cp437_as_utf8(const std::string& bytes) {
    std::string out;
    // The cast to uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
    for (char byte : bytes) {
        char utf8[4];
        int length = cp437_to_utf8(static_cast<uint8_t>(byte), utf8);
        out.append(utf8, static_cast<size_t>(length));
    }
    return out;
}

std::string glyph_rows(int column, int row, int width, int height) {
    std::string out;
    for (int r = row; r < row + height; ++r) {
        if (r != row) out += '\n';
        for (int c = column; c < column + width; ++c) out += cell_utf8(c, r);
    }
    return out;
}

std::string attr_rows(int column, int row, int width, int height, attr_legend legend) {
    std::string out;
    for (int r = row; r < row + height; ++r) {
        if (r != row) out += '\n';
        for (int c = column; c < column + width; ++c) out += letter_of(mem_pc_attr(c, r), legend);
    }
    return out;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) out += '\n';
        out += rows[i];
    }
    return out;
}

::testing::AssertionResult screen_rect_is(int column, int row,
                                          const std::vector<std::string>& glyphs,
                                          const std::vector<std::string>& attrs,
                                          attr_legend legend) {
    // Checked first because attrs is indexed by the glyph row number below.
    if (attrs.size() != glyphs.size())
        return ::testing::AssertionFailure()
               << "fixture has " << glyphs.size() << " glyph rows but " << attrs.size()
               << " attribute rows";
    for (size_t r = 0; r < glyphs.size(); ++r) {
        std::vector<std::string> cells = utf8_characters(glyphs[r]);
        // Widths are compared in characters, not bytes: a box-drawing glyph is three bytes of
        // UTF-8 but pairs with a single attribute letter.
        if (attrs[r].size() != cells.size())
            return ::testing::AssertionFailure()
                   << "fixture row " << r << ": attribute row does not match its glyph row";
        for (size_t c = 0; c < cells.size(); ++c) {
            // With the corner at (23, 9), the third character of the second row is cell (25, 10).
            int x = column + static_cast<int>(c);
            int y = row + static_cast<int>(r);
            char want_attr = attrs[r][c];
            // Both must be dots: a '.' glyph with another letter is still compared, so a real full
            // stop on the screen can be tested.
            if (cells[c] == "." && want_attr == '.') continue;
            // An attribute outside the legend becomes '?', so it fails unless the fixture itself
            // has '?' there.
            char got_attr = letter_of(mem_pc_attr(x, y), legend);
            if (cell_utf8(x, y) != cells[c] || got_attr != want_attr)
                return ::testing::AssertionFailure()
                       << "cell (" << x << ", " << y << ") is '" << cell_utf8(x, y) << "' "
                       << got_attr << ", expected '" << cells[c] << "' " << want_attr << "\n"
                       << mem_pc_dump();
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> screen_bytes() {
    // The bytes are copied, so later drawing leaves the snapshot as it was.
    return std::vector<uint8_t>(video_mem, video_mem + SCREEN_BYTES);
}

void fill_screen_pattern() {
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
        // The odd steps 7 and 13 make each byte run through all 256 values before it repeats, so
        // neighbouring cells differ in both glyph and attribute.
        video_mem[2 * cell] = static_cast<uint8_t>(cell * 7 + 1);
        video_mem[2 * cell + 1] = static_cast<uint8_t>(cell * 13 + 5);
    }
}

bool changed_outside(const std::vector<uint8_t>& before, int column, int row, int width,
                     int height) {
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        for (int c = 1; c <= SCREEN_COLS; ++c) {
            bool inside = c >= column && c < column + width && r >= row && r < row + height;
            int cell = (r - 1) * SCREEN_COLS + (c - 1);
            // before must be a full screen's bytes, as screen_bytes gives them, since every cell
            // outside the rectangle is looked up in it.
            if (!inside && (before[2 * cell] != video_mem[2 * cell] ||
                            before[2 * cell + 1] != video_mem[2 * cell + 1]))
                return true;
        }
    }
    return false;
}
