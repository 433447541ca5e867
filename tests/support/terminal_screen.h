// What the real terminal shows, as tmux reads it back, and one format for
// what it should show: a grid of expected cells, each with its glyph, its
// colours as the terminal reports them, its blink and bold, and which of
// these a test checks, with the cursor if the test checks it. A grid is
// drawn the way the panels are (fill, text, box), taken from an earlier
// capture, or set cell by cell from screen memory; one comparison serves
// them all.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/tmux.h"

using screen_cells = std::vector<std::vector<tmux_cell>>;

// How the program sends colours: the terminal's 16 colours, or the CGA's
// exact colours on a truecolor terminal.
enum class colour_mode { sixteen, truecolor };
void PrintTo(colour_mode mode, std::ostream* out);

// The terminal's number for a PC colour (0-15) in 16-colour mode: ANSI swaps
// red and blue, and the bright half follows at 8, as tmux reports SGR 90-97.
int ansi_colour(int pc_colour);
// The CGA's colours as the IBM 5153 monitor shows them, brown with its
// green halved, as tmux reports an RGB colour.
int cga_rgb(int pc_colour);
int terminal_colour(int pc_colour, colour_mode mode);
// DEFAULT, a palette number or #RRGGBB, for failure messages.
std::string colour_name(int colour);

// The cell at column and row counted from 1; a cell outside the capture
// reads as '?' in colours no terminal reports.
const tmux_cell& cell_at(const screen_cells& screen, int column, int row);
// The glyphs of width cells from column, row on.
std::string glyphs_at(const screen_cells& screen, int column, int row, int width);
std::string repeat(const std::string& glyph, int times);

struct expected_cell {
    std::string glyph = " ";
    int fg = TMUX_DEFAULT_COLOUR;
    int bg = TMUX_DEFAULT_COLOUR;
    bool blink = false;
    bool bold = false;
    bool check_glyph = false;
    bool check_fg = false;
    bool check_bg = false;
    bool check_style = false; // blink and bold
};

// A glyph in a PC attribute's colours, every part of it checked: the
// attribute's blink bit is the blink, and nothing the program draws is bold.
expected_cell expected_pc_cell(const std::string& glyph, uint8_t attribute, colour_mode mode);

class expected_screen {
  public:
    // Every cell left out until a test sets it.
    explicit expected_screen(colour_mode mode = colour_mode::sixteen, int width = 80,
                             int height = 25);
    // The capture as it is, every cell checked, and the cursor if given: a
    // screen that must come back as it was.
    static expected_screen from_capture(const screen_cells& screen,
                                        const std::optional<tmux_cursor>& cursor, int width = 80,
                                        int height = 25);
    // The program's 80x25 cells and the cursor, read from the session.
    static expected_screen capture(const tmux_session& session);

    int width() const { return width_; }
    int height() const { return height_; }
    expected_cell& at(int column, int row); // from 1
    const expected_cell& at(int column, int row) const;

    void fill(const std::string& glyph, int column, int row, int width, int height,
              uint8_t attribute);
    void text(const std::string& utf8, int column, int row, uint8_t attribute);
    // A frame: 'D' double or 'S' single lines for the horizontal and the
    // vertical sides, with the corners of that pair.
    void box(char horizontal, char vertical, int column, int row, int width, int height,
             uint8_t attribute);
    // Cells whose glyphs are our own choice of text: only the background is checked.
    void background_only(int column, int row, int width, int height);
    // Leaves out every cell outside the rectangle.
    void only(int column, int row, int width, int height);

    // Checked when set: shown or hidden, and where while shown.
    std::optional<tmux_cursor> cursor;

  private:
    colour_mode mode_;
    int width_;
    int height_;
    std::vector<expected_cell> cells_;

    size_t index(int column, int row) const;
};

// Whether the screen shows what is expected; otherwise how many cells
// differ, the first of them, and the cursor.
::testing::AssertionResult screen_matches(const screen_cells& screen, const tmux_cursor& cursor,
                                          const expected_screen& want);
// The same for a want that leaves the cursor out.
::testing::AssertionResult screen_matches(const screen_cells& screen, const expected_screen& want);
// The same, read from the session now.
::testing::AssertionResult screen_matches(const tmux_session& session, const expected_screen& want);
// Polls the session until it shows what is expected; at the deadline, the
// differences of the last capture.
::testing::AssertionResult
wait_for_screen(const tmux_session& session, const expected_screen& want,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Whether the cells from column, row on show the text in the attribute's colours.
::testing::AssertionResult shows(const screen_cells& screen, const std::string& text, int column,
                                 int row, uint8_t attribute,
                                 colour_mode mode = colour_mode::sixteen);
