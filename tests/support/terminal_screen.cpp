/*
 * Builds a grid of expected cells and compares it with what the terminal shows, reporting the
 * differences as a GoogleTest result. PC attribute bytes become the terminal's own colour numbers
 * while the grid is drawn, so the comparison needs no knowledge of the colour mode. Each expected
 * cell carries flags for what is checked, and a fresh cell checks nothing; the drawing calls
 * switch checks on, and the masking calls, made afterwards, switch them off again. Waiting for a
 * screen is the same comparison repeated until it succeeds or time runs out.
 */
#include "support/terminal_screen.h"

#include <cstdio>
#include <stdexcept>

#include "support/utf8.h"

namespace {

// Limits only the text of a failure, not the count: 2000 wrong cells give 40 lines and "... 1960
// more".
constexpr size_t MOST_DIFFERENCES_LISTED = 40;

std::string describe(const std::string& glyph, int fg, int bg, bool blink, bool bold) {
    return "'" + glyph + "' fg " + colour_name(fg) + " bg " + colour_name(bg) +
           (blink ? " blink" : "") + (bold ? " bold" : "");
}

// A property whose flag is off passes whatever its value, so a cell with no flags matches even one
// missing from the capture. Underline is not compared.
bool cell_matches(const tmux_cell& got, const expected_cell& want) {
    return (!want.check_glyph || got.glyph == want.glyph) &&
           (!want.check_fg || got.fg == want.fg) && (!want.check_bg || got.bg == want.bg) &&
           (!want.check_style || (got.blink == want.blink && got.bold == want.bold));
}

// tmux counts the cursor from 0, the messages count cells from 1.
std::string cursor_place(const tmux_cursor& c) {
    return "(" + std::to_string(c.col0 + 1) + ", " + std::to_string(c.row0 + 1) + ")";
}

// A cursor expected hidden matches any hidden one, since its position cannot be seen.
bool cursor_matches(const tmux_cursor& got, const tmux_cursor& want) {
    return got.visible == want.visible &&
           (!want.visible || (got.col0 == want.col0 && got.row0 == want.row0));
}

} // namespace

// GoogleTest finds this through the argument's type and uses it when it prints a colour_mode
// value.
void PrintTo(colour_mode mode, std::ostream* out) {
    *out << (mode == colour_mode::truecolor ? "truecolor" : "16 colours");
}

int ansi_colour(int pc_colour) {
    static const int ANSI[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // The mask keeps the index inside the table. PC blue, 1, gives 4; PC yellow, 14, gives 11.
    return ANSI[pc_colour & 0x0F];
}

int cga_rgb(int pc_colour) {
    static const int RGB[16] = {
        tmux_rgb(0x00, 0x00, 0x00), tmux_rgb(0x00, 0x00, 0xAA), tmux_rgb(0x00, 0xAA, 0x00),
        tmux_rgb(0x00, 0xAA, 0xAA), tmux_rgb(0xAA, 0x00, 0x00), tmux_rgb(0xAA, 0x00, 0xAA),
        tmux_rgb(0xAA, 0x55, 0x00), tmux_rgb(0xAA, 0xAA, 0xAA), tmux_rgb(0x55, 0x55, 0x55),
        tmux_rgb(0x55, 0x55, 0xFF), tmux_rgb(0x55, 0xFF, 0x55), tmux_rgb(0x55, 0xFF, 0xFF),
        tmux_rgb(0xFF, 0x55, 0x55), tmux_rgb(0xFF, 0x55, 0xFF), tmux_rgb(0xFF, 0xFF, 0x55),
        tmux_rgb(0xFF, 0xFF, 0xFF),
    };
    return RGB[pc_colour & 0x0F];
}

int terminal_colour(int pc_colour, colour_mode mode) {
    return mode == colour_mode::truecolor ? cga_rgb(pc_colour) : ansi_colour(pc_colour);
}

std::string colour_name(int colour) {
    if (colour == TMUX_DEFAULT_COLOUR) return "default";
    // This bit marks an RGB colour. The default colour has to be ruled out first, and the -2 of a
    // missing cell has the bit set too, so it is printed as #FFFFFE.
    if (colour & 0x1000000) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%06X", colour & 0xFFFFFF);
        return hex;
    }
    return std::to_string(colour);
}

const tmux_cell& cell_at(const screen_cells& screen, int column, int row) {
    // Static, because callers get a reference that must outlive the call.
    static const tmux_cell missing{"?", -2, -2, false, false};
    // Both bounds are checked against the capture itself, whose rows may be fewer or shorter than
    // the caller assumes.
    if (row < 1 || row > static_cast<int>(screen.size())) return missing;
    const auto& cells = screen[static_cast<size_t>(row - 1)];
    if (column < 1 || column > static_cast<int>(cells.size())) return missing;
    return cells[static_cast<size_t>(column - 1)];
}

std::string glyphs_at(const screen_cells& screen, int column, int row, int width) {
    std::string text;
    // Cells past the edge add a '?' each, so the text still stands for width cells.
    for (int i = 0; i < width; ++i) text += cell_at(screen, column + i, row).glyph;
    return text;
}

std::string repeat(const std::string& glyph, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += glyph;
    return text;
}

expected_cell expected_pc_cell(const std::string& glyph, uint8_t attribute, colour_mode mode) {
    expected_cell cell;
    cell.glyph = glyph;
    cell.fg = terminal_colour(attribute & 0x0F, mode);
    // Only three bits are background, as bit 7 is the blink. Attribute 0x9E is colour 14 on colour
    // 1, blinking, which in 16-colour mode becomes 11 on 4.
    cell.bg = terminal_colour((attribute >> 4) & 0x07, mode);
    cell.blink = (attribute & 0x80) != 0;
    cell.check_glyph = cell.check_fg = cell.check_bg = cell.check_style = true;
    return cell;
}

expected_screen::expected_screen(colour_mode mode, int width, int height)
    : mode_(mode), width_(width), height_(height), cells_(static_cast<size_t>(width * height)) {}

expected_screen expected_screen::from_capture(const screen_cells& screen,
                                              const std::optional<tmux_cursor>& cursor, int width,
                                              int height) {
    // The mode matters only to later drawing: captured colours are copied as the terminal's
    // numbers, but fill or text on this grid will use the 16-colour ones.
    expected_screen want(colour_mode::sixteen, width, height);
    for (int row = 1; row <= height; ++row)
        for (int column = 1; column <= width; ++column) {
            // Where the capture is smaller than the grid, the '?' cell is stored and checked, and
            // so matches only if the cell is missing again.
            const tmux_cell& got = cell_at(screen, column, row);
            want.at(column, row) = {got.glyph, got.fg, got.bg, got.blink, got.bold,
                                    true,      true,   true,   true};
        }
    want.cursor = cursor;
    return want;
}

expected_screen expected_screen::capture(const tmux_session& session) {
    return from_capture(session.cells(), session.cursor());
}

// A cell outside the grid is a mistake of the test: it throws, and the test fails.
size_t expected_screen::index(int column, int row) const {
    if (column < 1 || column > width_ || row < 1 || row > height_)
        throw std::out_of_range("expected cell (" + std::to_string(column) + ", " +
                                std::to_string(row) + ") outside the expected screen");
    // Rows lie one after another: column 3, row 2 of an 80-wide grid is index 82.
    return static_cast<size_t>((row - 1) * width_ + column - 1);
}

expected_cell& expected_screen::at(int column, int row) {
    return cells_[index(column, row)];
}

const expected_cell& expected_screen::at(int column, int row) const {
    return cells_[index(column, row)];
}

// Replaces whole cells, so any masking done on them before is lost. A width or height of zero or
// less draws nothing.
void expected_screen::fill(const std::string& glyph, int column, int row, int width, int height,
                           uint8_t attribute) {
    for (int r = row; r < row + height; ++r)
        for (int c = column; c < column + width; ++c)
            at(c, r) = expected_pc_cell(glyph, attribute, mode_);
}

void expected_screen::text(const std::string& utf8, int column, int row, uint8_t attribute) {
    int c = column;
    // One cell per character, with no wrapping: text that runs past the right edge throws.
    for (const auto& glyph : utf8_characters(utf8))
        at(c++, row) = expected_pc_cell(glyph, attribute, mode_);
}

void expected_screen::box(char horizontal, char vertical, int column, int row, int width,
                          int height, uint8_t attribute) {
    // Any letter but 'D' means single lines.
    bool dh = horizontal == 'D';
    bool dv = vertical == 'D';
    std::string h = dh ? "═" : "─";
    std::string v = dv ? "║" : "│";
    int right = column + width - 1;
    int bottom = row + height - 1;
    // The sides stop short of the corners, which are drawn separately; a box two cells wide gives
    // width 0 here and no horizontal line. The inside is left as it was.
    fill(h, column + 1, row, width - 2, 1, attribute);
    fill(h, column + 1, bottom, width - 2, 1, attribute);
    fill(v, column, row + 1, 1, height - 2, attribute);
    fill(v, right, row + 1, 1, height - 2, attribute);
    fill(dh ? (dv ? "╔" : "╒") : (dv ? "╓" : "┌"), column, row, 1, 1, attribute);
    fill(dh ? (dv ? "╗" : "╕") : (dv ? "╖" : "┐"), right, row, 1, 1, attribute);
    fill(dh ? (dv ? "╚" : "╘") : (dv ? "╙" : "└"), column, bottom, 1, 1, attribute);
    fill(dh ? (dv ? "╝" : "╛") : (dv ? "╜" : "┘"), right, bottom, 1, 1, attribute);
}

// Leaves check_bg as it is, so the area must be drawn first; on untouched cells nothing would be
// checked.
void expected_screen::background_only(int column, int row, int width, int height) {
    for (int r = row; r < row + height; ++r)
        for (int c = column; c < column + width; ++c) {
            expected_cell& cell = at(c, r);
            cell.check_glyph = cell.check_fg = cell.check_style = false;
        }
}

// Call it after drawing, since a cell drawn outside the rectangle later is checked again. The
// cursor check stays.
void expected_screen::only(int column, int row, int width, int height) {
    for (int r = 1; r <= height_; ++r)
        for (int c = 1; c <= width_; ++c)
            if (c < column || c >= column + width || r < row || r >= row + height)
                at(c, r) = expected_cell{};
}

::testing::AssertionResult screen_matches(const screen_cells& screen, const tmux_cursor& cursor,
                                          const expected_screen& want) {
    std::string listed;
    size_t count = 0;
    // The expected grid sets the range, so cells the capture has beyond it are not compared.
    for (int row = 1; row <= want.height(); ++row)
        for (int column = 1; column <= want.width(); ++column) {
            const expected_cell& w = want.at(column, row);
            const tmux_cell& g = cell_at(screen, column, row);
            if (cell_matches(g, w)) continue;
            // Counts every difference, even when it is no longer listed. The line gives all
            // properties of both cells, including those not checked.
            if (++count <= MOST_DIFFERENCES_LISTED)
                listed += "\n  column " + std::to_string(column) + ", row " + std::to_string(row) +
                          ": expected " + describe(w.glyph, w.fg, w.bg, w.blink, w.bold) +
                          ", shown " + describe(g.glyph, g.fg, g.bg, g.blink, g.bold);
        }
    if (count > MOST_DIFFERENCES_LISTED)
        listed += "\n  ... " + std::to_string(count - MOST_DIFFERENCES_LISTED) + " more";
    // Without an expected cursor, the one passed in is ignored.
    bool cursor_differs = want.cursor && !cursor_matches(cursor, *want.cursor);
    if (cursor_differs)
        listed += "\n  cursor expected " +
                  (want.cursor->visible ? "shown at " + cursor_place(*want.cursor)
                                        : std::string("hidden")) +
                  ", shown " + (cursor.visible ? "shown" : "hidden") + " at " +
                  cursor_place(cursor);
    if (count == 0 && !cursor_differs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << count << (count == 1 ? " cell differs" : " cells differ")
           << (cursor_differs ? " and the cursor" : "") << ":" << listed;
}

::testing::AssertionResult screen_matches(const screen_cells& screen, const expected_screen& want) {
    // Fails at once, as there is no real cursor here to compare with.
    if (want.cursor)
        return ::testing::AssertionFailure() << "the expected screen checks the cursor: compare "
                                                "it with a capture and its cursor";
    // This cursor only fills the parameter; with want.cursor empty it is never looked at.
    return screen_matches(screen, tmux_cursor{-1, -1, false}, want);
}

::testing::AssertionResult screen_matches(const tmux_session& session,
                                          const expected_screen& want) {
    // Asking for the cursor costs one more tmux client: a poll that needs
    // no cursor stays as quick as it can, not to miss a screen that shows
    // only for a moment (the last second of the opening).
    if (!want.cursor) return screen_matches(session.cells(), want);
    // Cells and cursor come from separate tmux calls, so a screen changing between them can fail
    // one poll; wait_for_screen then tries again.
    return screen_matches(session.cells(), session.cursor(), want);
}

::testing::AssertionResult wait_for_screen(const tmux_session& session, const expected_screen& want,
                                           std::chrono::milliseconds deadline) {
    ::testing::AssertionResult last = ::testing::AssertionSuccess();
    // The condition is tested before the clock, so even a zero deadline makes one comparison and
    // last holds a real result. Under a wrapper the deadline is ten times longer.
    if (session.wait_until(
            [&] {
                last = screen_matches(session, want);
                return bool(last);
            },
            deadline))
        return ::testing::AssertionSuccess();
    return last;
}

::testing::AssertionResult shows(const screen_cells& screen, const std::string& text, int column,
                                 int row, uint8_t attribute, colour_mode mode) {
    // Only the cells the text covers are checked, the rest of the default 80x25 grid being left
    // out.
    expected_screen want(mode);
    want.text(text, column, row, attribute);
    ::testing::AssertionResult same = screen_matches(screen, want);
    if (same) return same;
    // Adds the whole row to the differences, which shows text that is there but shifted.
    return ::testing::AssertionFailure()
           << "\"" << text << "\" at column " << column << ", row " << row << ": " << same.message()
           << "\n  the row reads \"" << glyphs_at(screen, 1, row, 80) << "\"";
}
