/*
 * Checks the terminal renderer from two sides: by the exact bytes it sends for small, known
 * changes, and by feeding whole frames to a small terminal model and comparing its grid with
 * screen memory. A test picks a mode with term_render_setup, edits cells or the cursor in a
 * screen_fixture and calls frame(), which returns the bytes that lead from the last shown frame to
 * the new one. The renderer's mode and the last shown frame are shared by the whole program, so a
 * test has to set its mode before it looks at output. The colour, glyph and TERM tests call the
 * renderer's smaller functions directly and need no screen.
 */
#include "screen/platform/terminal/term_render.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "screen/platform/pc.h"
#include "screen/platform/terminal/cga_colours.h"
#include "support/cp437_codepoint.h"
#include "support/utf8.h"

namespace {

// Terminals that said their cursor style, and nothing of its colour.
constexpr term_render_mode ANSI_PLAIN{term_colours::ansi16, term_charset::utf8, false, false, true};
// The flags go by position: synchronized frames, cursor colour, cursor style, drawn cursor. Modes
// written out further down with fewer values leave the rest at their defaults.
constexpr term_render_mode INDEXED_PLAIN{term_colours::indexed256, term_charset::utf8, false, false,
                                         true};
constexpr term_render_mode TRUECOLOR_PLAIN{term_colours::truecolor, term_charset::utf8, false,
                                           false, true};

// The frame the terminal was sent last, kept for the renderer as the PC keeps
// it: one for all screens, as the renderer's view of the terminal is one.
uint8_t shown_cells[SCREEN_BYTES];
// Points into shown_cells, so copying new cells there also changes what this frame shows. It is
// handed to the renderer only once frame_shown is set; before that the renderer gets a null
// pointer for "nothing shown yet".
pc_frame shown_frame = {shown_cells, 0, 0, 0, 0};
bool frame_shown;

// Screen memory of black blanks, with an underline cursor at the top left.
struct screen_fixture {
    // Two bytes a cell, row by row: the glyph at the even offset, its attribute at the odd one.
    // Row 2, column 4 is cell 2 * 80 + 4 = 164, so its glyph is byte 328 and its attribute byte
    // 329.
    uint8_t cells[SCREEN_BYTES];
    // The cursor's place counts from 0, while the sequences sent to the terminal count from 1:
    // row0 2, col0 4 goes out as 3;5. top and bottom are the cursor's scan lines, and 6 to 7 is an
    // underline.
    uint8_t row0 = 0, col0 = 0, top = 6, bottom = 7;

    screen_fixture() {
        for (int i = 0; i < SCREEN_CELLS; ++i) {
            cells[2 * i] = ' ';
            cells[2 * i + 1] = 0x07;
        }
    }
    void set(int row0_, int col0_, uint8_t glyph, uint8_t attribute) {
        cells[2 * (row0_ * SCREEN_COLS + col0_)] = glyph;
        cells[2 * (row0_ * SCREEN_COLS + col0_) + 1] = attribute;
    }
    // The frame borrows this fixture's cells and does not copy them, so it must not outlive the
    // fixture.
    pc_frame next() const { return {cells, row0, col0, top, bottom}; }
    std::string frame() {
        const char* out = nullptr;
        pc_frame now = next();
        // The renderer compares the new frame with the one shown before, so shown_cells may be
        // overwritten only after this call. Copied earlier, the two would be equal and no change
        // would be sent. The bytes are bounded by the returned length, not by a terminator.
        int len = term_render_frame(&now, frame_shown ? &shown_frame : nullptr, &out);
        std::memcpy(shown_cells, cells, sizeof shown_cells);
        shown_frame = {shown_cells, row0, col0, top, bottom};
        frame_shown = true;
        return std::string(out, static_cast<size_t>(len));
    }
};

class TermRender : public ::testing::Test {
  protected:
    screen_fixture screen;
    // The terminal shows the blank screen already: the next frame is a change.
    void start(const term_render_mode& mode) {
        // Setting the mode comes first, as the frame after it is expected to be a full one
        // whatever an earlier test left in shown_cells. That full frame is thrown away here, and
        // the next call to frame() returns just the differences.
        term_render_setup(mode);
        screen.frame();
    }
};

// Gives the bytes for one glyph in the mode set last. Four bytes hold the longest UTF-8 sequence,
// and the returned length marks the end.
std::string glyph_bytes(uint8_t glyph) {
    char out[4];
    int len = term_render_glyph(glyph, out);
    return std::string(out, static_cast<size_t>(len));
}

std::string sgr(uint8_t attribute) {
    char out[TERM_SGR_MAX];
    int len = term_render_sgr(attribute, out);
    return std::string(out, static_cast<size_t>(len));
}

// --- Exact bytes of small changes ------------------------------------------------

TEST_F(TermRender, FirstFrameClearsAndSendsEveryCellRowByRow) {
    term_render_setup(ANSI_PLAIN);
    std::string out = screen.frame();
    std::string row_of_blanks(SCREEN_COLS, ' ');
    // Black is chosen before the erase because many terminals fill erased cells with the current
    // background. The rows then start with a position of their own, so the result does not hang on
    // the terminal wrapping at column 80.
    std::string expected = "\x1b[0;30;40m\x1b[H\x1b[2J";
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        expected += "\x1b[" + std::to_string(row) + ";1H";
        // The erase left black on black as the current colour, so the first blank of attribute
        // 0x07 needs an SGR. The later rows have the same attribute and send none.
        if (row == 1) expected += "\x1b[0;37;40m";
        expected += row_of_blanks;
    }
    // Style, then place, then show: the cursor appears when it already has its shape and stands
    // where it belongs.
    expected += "\x1b[4 q\x1b[1;1H\x1b[?25h";
    EXPECT_EQ(out, expected);
}

TEST_F(TermRender, NothingChangedSendsNothing) {
    start(ANSI_PLAIN);
    EXPECT_EQ(screen.frame(), "");
    start({term_colours::ansi16, term_charset::utf8, true});
    EXPECT_EQ(screen.frame(), "") << "synchronized output is not sent around an empty frame";
}

TEST_F(TermRender, OneChangedCellIsPositionedThenDrawn) {
    start(ANSI_PLAIN);
    // No SGR is expected, as the blank screen already left 0x07 as the current colour. The cursor
    // is hidden before the cell is drawn and shown again once it is back at its place, so it is
    // not seen jumping over the screen.
    screen.set(2, 4, 'A', 0x07);
    EXPECT_EQ(screen.frame(), "\x1b[?25l\x1b[3;5HA\x1b[1;1H\x1b[?25h");
}

TEST_F(TermRender, SynchronizedFrameKeepsTheCursorShownAndWrapsTheFrame) {
    // Mode 2026 makes the terminal show the frame at once when it ends, so the cursor's travels
    // are not seen and the hide and show around the drawing fall away.
    start({term_colours::ansi16, term_charset::utf8, true});
    screen.set(2, 4, 'A', 0x07);
    EXPECT_EQ(screen.frame(), "\x1b[?2026h\x1b[3;5HA\x1b[1;1H\x1b[?2026l");
}

TEST_F(TermRender, AttributeOnlyChangeRedrawsTheCellInItsNewColours) {
    start(ANSI_PLAIN);
    // The glyph stays a blank, so only the attribute byte tells the cells apart. 0x1E is
    // foreground 14, bright yellow, sent as 93, on background 1, blue, sent as 44.
    screen.set(0, 0, ' ', 0x1E);
    EXPECT_EQ(screen.frame(), "\x1b[?25l\x1b[1;1H\x1b[0;93;44m \x1b[1;1H\x1b[?25h");
}

TEST_F(TermRender, AdjacentChangesAreOneRunAndColourIsSentOnlyOnChange) {
    start(ANSI_PLAIN);
    screen.set(1, 10, 'A', 0x4F);
    screen.set(1, 11, 'B', 0x4F);
    screen.set(1, 12, 'C', 0x07);
    // Column 20 is not next to the run at 10 to 12, so it gets a position of its own. It needs no
    // SGR, since C already left the colour at 0x07.
    screen.set(1, 20, 'D', 0x07);
    screen.row0 = 24;
    screen.col0 = 79;
    EXPECT_EQ(screen.frame(), "\x1b[?25l\x1b[2;11H\x1b[0;97;41mAB\x1b[0;37;40mC"
                              "\x1b[2;21HD\x1b[25;80H\x1b[?25h");
}

TEST_F(TermRender, RunsStopAtTheEndOfARow) {
    start(ANSI_PLAIN);
    // Cells 79 and 80 are neighbours in memory but lie on different rows. If they went out as one
    // run, Y would depend on how the terminal behaves at its right edge, so a second position must
    // come between them.
    screen.set(0, 79, 'X', 0x07);
    screen.set(1, 0, 'Y', 0x07);
    EXPECT_EQ(screen.frame(), "\x1b[?25l\x1b[1;80HX\x1b[2;1HY\x1b[1;1H\x1b[?25h");
}

TEST_F(TermRender, InvalidateResendsTheWholeScreen) {
    start(ANSI_PLAIN);
    // The cells equal the shown ones here, so without the call the frame would be empty, as in
    // NothingChangedSendsNothing. The search with rfind from position 0 checks that the output
    // begins with the clear sequence.
    term_render_invalidate();
    std::string out = screen.frame();
    EXPECT_EQ(out.rfind("\x1b[0;30;40m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
    EXPECT_NE(out.find("\x1b[4 q"), std::string::npos) << "cursor shape is sent again";
}

// --- Cursor ------------------------------------------------------------------------

struct cursor_case {
    const char* name;
    uint8_t row0, col0, top, bottom;
    const char* expected; // after a frame that showed an underline at 1,1
    // Lets gtest name the case in its messages instead of dumping the bytes of the struct.
    friend void PrintTo(const cursor_case& c, std::ostream* out) { *out << c.name; }
};

class TermRenderCursor : public TermRender, public ::testing::WithParamInterface<cursor_case> {};

TEST_P(TermRenderCursor, ShapeAndPlace) {
    start(ANSI_PLAIN);
    const cursor_case& c = GetParam();
    // No cell changes, so what comes out is the cursor's own traffic: no hide and show around it,
    // and only the parts that differ from the underline at 1,1.
    screen.row0 = c.row0;
    screen.col0 = c.col0;
    screen.top = c.top;
    screen.bottom = c.bottom;
    EXPECT_EQ(screen.frame(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TermRenderCursor,
    ::testing::Values(cursor_case{"moved", 4, 9, 6, 7, "\x1b[5;10H"},
                      cursor_case{"hidden", 0, 0, CURSOR_HIDDEN_TOP, CURSOR_HIDDEN_BOTTOM,
                                  "\x1b[?25l"},
                      cursor_case{"off_bit", 0, 0, 0x26, 0x07, "\x1b[?25l"},
                      cursor_case{"block", 0, 0, 0, 7, "\x1b[2 q"},
                      cursor_case{"half_block", 3, 3, 4, 7, "\x1b[2 q\x1b[4;4H"},
                      cursor_case{"below_row_25", 25, 0, 6, 7, "\x1b[?25l"},
                      cursor_case{"right_of_col_80", 3, 80, 6, 7, "\x1b[?25l"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TermRender, HiddenCursorComesBackAtItsPlace) {
    start(ANSI_PLAIN);
    screen.top = CURSOR_HIDDEN_TOP;
    screen.bottom = CURSOR_HIDDEN_BOTTOM;
    EXPECT_EQ(screen.frame(), "\x1b[?25l");
    screen.set(0, 5, 'Z', 0x07);
    EXPECT_EQ(screen.frame(), "\x1b[1;6HZ") << "a hidden cursor is not hidden twice";
    // Only top is put back: bottom keeps its hidden value, and that alone must not keep the cursor
    // hidden. Shape and place changed while it was out of sight, so both are sent before it is
    // shown.
    screen.top = 0;
    screen.row0 = 7;
    screen.col0 = 2;
    EXPECT_EQ(screen.frame(), "\x1b[2 q\x1b[8;3H\x1b[?25h");
}

// --- Glyphs ------------------------------------------------------------------------

TEST(TermRenderGlyph, NoGlyphLeavesAsAControlByte) {
    term_render_setup(ANSI_PLAIN);
    for (int glyph = 0; glyph < 256; ++glyph) {
        std::string bytes = glyph_bytes(static_cast<uint8_t>(glyph));
        for (char ch : bytes) {
            auto b = static_cast<unsigned char>(ch);
            // 0x80 to 0x9F are control bytes when they stand alone, but ordinary continuation
            // bytes inside a UTF-8 sequence. That range is therefore refused only for a glyph of
            // one byte.
            EXPECT_FALSE(b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0 && bytes.size() == 1))
                << "glyph 0x" << std::hex << glyph;
        }
    }
}

TEST(TermRenderGlyph, ControlBytesShowAsTheirPcGlyphs) {
    term_render_setup(ANSI_PLAIN);
    EXPECT_EQ(glyph_bytes(0x1B), "\u2190"); // ESC shows its left arrow
    EXPECT_EQ(glyph_bytes(0x07), "\u2022");
    EXPECT_EQ(glyph_bytes(0x0D), "\u266A");
    EXPECT_EQ(glyph_bytes(0x00), " ");
    EXPECT_EQ(glyph_bytes(0x7F), "\u2302");
    EXPECT_EQ(glyph_bytes(0xC9), "\u2554");
    EXPECT_EQ(glyph_bytes(0xDB), "\u2588");
}

constexpr term_render_mode ANSI_ASCII{term_colours::ansi16, term_charset::ascii, false};
constexpr term_render_mode ANSI_LATIN1{term_colours::ansi16, term_charset::latin1, false};

// Without UTF-8 no byte of a glyph is a control byte or a UTF-8 sequence:
// lines are letters of the DEC line set, the full block a blank in its
// foreground colour, Latin-1's letters themselves where the locale is
// Latin-1, and the rest an ASCII sign.
TEST(TermRenderGlyph, WithoutUtf8EveryGlyphIsOneByteOfItsSet) {
    // The line flag is checked below under ANSI_ASCII alone. 0xF8 and 0x9C show why it matters: in
    // ASCII they borrow a letter of the line set, while in Latin-1 they have a byte of their own.
    struct {
        uint8_t glyph;
        const char* ascii;
        const char* latin1;
        bool line;
    } cases[] = {
        {0xC4, "q", "q", true},     {0xCD, "q", "q", true},     {0xB3, "x", "x", true},
        {0xBA, "x", "x", true},     {0xDA, "l", "l", true},     {0xC9, "l", "l", true},
        {0xD5, "l", "l", true},     {0xBF, "k", "k", true},     {0xBB, "k", "k", true},
        {0xC0, "m", "m", true},     {0xC8, "m", "m", true},     {0xD9, "j", "j", true},
        {0xBC, "j", "j", true},     {0xC3, "t", "t", true},     {0xB4, "u", "u", true},
        {0xC2, "w", "w", true},     {0xC1, "v", "v", true},     {0xC5, "n", "n", true},
        {0xCE, "n", "n", true},     {0xB1, "a", "a", true},     {0xF3, "y", "y", true},
        {0x82, "?", "\xe9", false}, {0x81, "?", "\xfc", false}, {0xAB, "?", "\xbd", false},
        {0xF8, "f", "\xb0", true},  {0x9C, "}", "\xa3", true},  {0xFF, " ", "\xa0", false},
        {0xDF, "#", "#", false},    {0x1B, "<", "<", false},    {'A', "A", "A", false},
        {0x00, " ", " ", false},
    };
    for (const auto& c : cases) {
        // The glyph functions take no mode and answer for the one set last, so the mode is set
        // again before each group of checks.
        term_render_setup(ANSI_ASCII);
        EXPECT_EQ(glyph_bytes(c.glyph), c.ascii) << std::hex << int(c.glyph);
        EXPECT_EQ(term_render_glyph_is_line(c.glyph), c.line) << std::hex << int(c.glyph);
        term_render_setup(ANSI_LATIN1);
        EXPECT_EQ(glyph_bytes(c.glyph), c.latin1) << std::hex << int(c.glyph);
    }
    for (auto mode : {ANSI_ASCII, ANSI_LATIN1}) {
        term_render_setup(mode);
        EXPECT_TRUE(term_render_glyph_is_solid(0xDB));
        EXPECT_EQ(glyph_bytes(0xDB), " ");
        for (int glyph = 0; glyph < 256; ++glyph) {
            std::string bytes = glyph_bytes(static_cast<uint8_t>(glyph));
            // An assertion that ends the test, because the next line reads the first byte and an
            // empty string has none.
            ASSERT_EQ(bytes.size(), 1u) << glyph;
            auto b = static_cast<unsigned char>(bytes[0]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F && (b < 0x80 || b >= 0xA0)) << glyph;
            if (mode.charset == term_charset::ascii) {
                EXPECT_LT(b, 0x80) << glyph;
            }
        }
    }
    // In UTF-8 the lines and the block have code points of their own, so neither special treatment
    // may apply, even right after a mode that used them.
    term_render_setup(ANSI_PLAIN);
    EXPECT_FALSE(term_render_glyph_is_line(0xC4));
    EXPECT_FALSE(term_render_glyph_is_solid(0xDB));
}

TEST_F(TermRender, WithoutUtf8LinesGoInTheLineSetAndBackToAscii) {
    start(ANSI_ASCII);
    screen.set(0, 0, 0xC9, 0x1E); // a frame's corner
    screen.set(0, 1, 0xCD, 0x1E);
    screen.set(0, 2, 'A', 0x1E);
    screen.set(0, 3, 0xBB, 0x1E);
    // ESC ( 0 selects the line set and ESC ( B goes back to ASCII. The corner and the line share
    // one switch, A needs ASCII, and the last corner switches once more. The frame ends in ASCII,
    // or text sent later would come out as line pieces.
    EXPECT_EQ(screen.frame(), "\x1b[?25l\x1b[1;1H\x1b[0;93;44m\x1b(0lq\x1b(BA\x1b(0k\x1b(B"
                              "\x1b[1;1H\x1b[?25h");
}

TEST_F(TermRender, WithoutUtf8TheFullBlockIsABlankInItsForegroundColour) {
    start(ANSI_ASCII);
    screen.set(2, 0, 0xDB, 0x7F); // bright white block on grey, as a shadow or fill
    screen.set(2, 1, 0xDB, 0x87); // grey block on black, blinking: no blink on a blank
    screen.set(2, 2, 0xDB, 0x17);
    screen.set(2, 3, 'x', 0x17);
    // A blank shows its background, so the block's foreground is sent as both colours. 0x7F has
    // foreground 15 and gives 97;107; 0x87 and 0x17 both have foreground 7 and give 37;47, so they
    // share one SGR and two blanks. The x is no block and needs its real colours, 37;44.
    EXPECT_EQ(screen.frame(), "\x1b[?25l\x1b[3;1H\x1b[0;97;107m \x1b[0;37;47m  \x1b[0;37;44mx"
                              "\x1b[1;1H\x1b[?25h");
    start({term_colours::truecolor, term_charset::ascii, false});
    screen.set(2, 0, 0xDB, 0x01);
    EXPECT_NE(screen.frame().find("\x1b[0;38;2;0;0;170m\x1b[48;2;0;0;170m "), std::string::npos);
}

// --- Colours -----------------------------------------------------------------------

TEST(TermRenderColour, PcColoursInEveryMode) {
    // The low four bits are the foreground, the next three the background, and the top bit is
    // blink. 0x8E is blink, foreground 14, background 0: 0;5;93;40. Truecolor is split into two
    // sequences, since in one it would take 12 parameters with blink, more than the 10 that
    // virtual_terminal accepts. The indexed form takes 8 at most and stays whole.
    struct {
        uint8_t attribute;
        const char* ansi;
        const char* indexed;
        const char* truecolor;
    } cases[] = {
        {0x07, "\x1b[0;37;40m", "\x1b[0;38;5;248;48;5;16m",
         "\x1b[0;38;2;170;170;170m\x1b[48;2;0;0;0m"},
        {0x01, "\x1b[0;34;40m", "\x1b[0;38;5;19;48;5;16m", "\x1b[0;38;2;0;0;170m\x1b[48;2;0;0;0m"},
        {0x04, "\x1b[0;31;40m", "\x1b[0;38;5;124;48;5;16m", "\x1b[0;38;2;170;0;0m\x1b[48;2;0;0;0m"},
        {0x06, "\x1b[0;33;40m", "\x1b[0;38;5;130;48;5;16m",
         "\x1b[0;38;2;170;85;0m\x1b[48;2;0;0;0m"},
        {0x03, "\x1b[0;36;40m", "\x1b[0;38;5;37;48;5;16m",
         "\x1b[0;38;2;0;170;170m\x1b[48;2;0;0;0m"},
        {0x05, "\x1b[0;35;40m", "\x1b[0;38;5;127;48;5;16m",
         "\x1b[0;38;2;170;0;170m\x1b[48;2;0;0;0m"},
        {0x08, "\x1b[0;90;40m", "\x1b[0;38;5;240;48;5;16m",
         "\x1b[0;38;2;85;85;85m\x1b[48;2;0;0;0m"},
        {0x09, "\x1b[0;94;40m", "\x1b[0;38;5;63;48;5;16m",
         "\x1b[0;38;2;85;85;255m\x1b[48;2;0;0;0m"},
        {0x0C, "\x1b[0;91;40m", "\x1b[0;38;5;203;48;5;16m",
         "\x1b[0;38;2;255;85;85m\x1b[48;2;0;0;0m"},
        {0x0E, "\x1b[0;93;40m", "\x1b[0;38;5;227;48;5;16m",
         "\x1b[0;38;2;255;255;85m\x1b[48;2;0;0;0m"},
        {0x0F, "\x1b[0;97;40m", "\x1b[0;38;5;231;48;5;16m",
         "\x1b[0;38;2;255;255;255m\x1b[48;2;0;0;0m"},
        {0x1E, "\x1b[0;93;44m", "\x1b[0;38;5;227;48;5;19m",
         "\x1b[0;38;2;255;255;85m\x1b[48;2;0;0;170m"},
        {0x4F, "\x1b[0;97;41m", "\x1b[0;38;5;231;48;5;124m",
         "\x1b[0;38;2;255;255;255m\x1b[48;2;170;0;0m"},
        {0x60, "\x1b[0;30;43m", "\x1b[0;38;5;16;48;5;130m",
         "\x1b[0;38;2;0;0;0m\x1b[48;2;170;85;0m"},
        {0x70, "\x1b[0;30;47m", "\x1b[0;38;5;16;48;5;248m",
         "\x1b[0;38;2;0;0;0m\x1b[48;2;170;170;170m"},
        {0x8E, "\x1b[0;5;93;40m", "\x1b[0;5;38;5;227;48;5;16m",
         "\x1b[0;5;38;2;255;255;85m\x1b[48;2;0;0;0m"},
        {0xF1, "\x1b[0;5;34;47m", "\x1b[0;5;38;5;19;48;5;248m",
         "\x1b[0;5;38;2;0;0;170m\x1b[48;2;170;170;170m"},
    };
    for (const auto& c : cases) {
        term_render_setup(ANSI_PLAIN);
        EXPECT_EQ(sgr(c.attribute), c.ansi) << std::hex << int(c.attribute);
        term_render_setup(INDEXED_PLAIN);
        EXPECT_EQ(sgr(c.attribute), c.indexed) << std::hex << int(c.attribute);
        term_render_setup(TRUECOLOR_PLAIN);
        EXPECT_EQ(sgr(c.attribute), c.truecolor) << std::hex << int(c.attribute);
    }
}

// The CGA palette as the monitor shows it, by PC colour number.
constexpr int CGA_PALETTE[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The 256-colour palette's entry n (16 to 255) as xterm defines it.
std::array<int, 3> palette_256(int n) {
    // Entries from 232 are the grey ramp, 8 to 238 in steps of 10. The ones below are a 6x6x6
    // cube, with red changing slowest. For n = 130, i is 114: red 114 / 36 = 3, green 19 % 6 = 1,
    // blue 0, so (175, 95, 0), close to the PC's brown. An n below 16 would give a negative index
    // into LEVELS.
    if (n >= 232) {
        int grey = 8 + 10 * (n - 232);
        return {grey, grey, grey};
    }
    static const int LEVELS[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    int i = n - 16;
    return {LEVELS[i / 36], LEVELS[i / 6 % 6], LEVELS[i % 6]};
}

TEST(TermRenderColour, TheColourTableMatchesTheCgaPaletteInEachForm) {
    // ANSI numbers its colours red 1, blue 4; the PC blue 1, red 4. Brown is
    // ANSI yellow; the bright half is the same colour 8 on.
    static const int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int pc = 0; pc < 16; ++pc) {
        const cga_colour& c = CGA_COLOURS[pc];
        // Bit 3 is the bright half and carries over unchanged. PC colour 12, bright red, gives
        // ANSI_OF_PC[4] + 8 = 9.
        EXPECT_EQ(c.ansi, ANSI_OF_PC[pc & 7] + (pc & 8)) << "PC colour " << pc;
        EXPECT_EQ((std::array<int, 3>{c.r, c.g, c.b}),
                  (std::array<int, 3>{CGA_PALETTE[pc][0], CGA_PALETTE[pc][1], CGA_PALETTE[pc][2]}))
            << "PC colour " << pc;
        // The nearest entry of the cube and the grey ramp, found afresh.
        int nearest = 16;
        // -1 stands for no entry tried yet. The strict comparison keeps the lower number if two
        // entries are equally near. The distance stays squared, since only the order matters.
        long best = -1;
        for (int n = 16; n < 256; ++n) {
            auto entry = palette_256(n);
            long distance = 0;
            for (int k = 0; k < 3; ++k) {
                long d = entry[static_cast<size_t>(k)] - CGA_PALETTE[pc][k];
                distance += d * d;
            }
            if (best < 0 || distance < best) {
                best = distance;
                nearest = n;
            }
        }
        EXPECT_EQ(c.indexed, nearest) << "PC colour " << pc;
        auto entry = palette_256(c.indexed);
        // The limit of 10 is the gap between the CGA level 0x55 and the cube's nearest level 0x5F,
        // 85 against 95, so the colours with a 0x55 channel taken from the cube just pass.
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(entry[static_cast<size_t>(k)] - CGA_PALETTE[pc][k]), 10)
                << "PC colour " << pc << " channel " << k;
    }
}

TEST(TermRenderColour, TheModeEachTerminalGets) {
    constexpr auto A = term_colours::ansi16;
    constexpr auto I = term_colours::indexed256;
    constexpr auto T = term_colours::truecolor;
    // COLORTERM settles the matter when it says truecolor or 24bit, even with TERM unset. Other
    // values, such as "", "yes" or "1", are ignored and TERM decides: 256 colours for names ending
    // in -256color and for some terminals known by name, 16 for the rest.
    struct {
        const char* term;
        const char* colorterm;
        term_colours mode;
    } cases[] = {
        {"xterm-256color", nullptr, I},
        {"screen-256color", nullptr, I},
        {"tmux-256color", nullptr, I},
        {"rxvt-unicode-256color", nullptr, I},
        {"xterm-kitty", nullptr, I},
        {"alacritty", nullptr, I},
        {"foot", nullptr, I},
        {"wezterm", nullptr, I},
        {"mlterm", nullptr, I},
        {"xterm-direct", nullptr, I},
        {"xterm", nullptr, A},
        {"screen", nullptr, A},
        {"tmux", nullptr, A},
        {"linux", nullptr, A},
        {"vt100", nullptr, A},
        {"rxvt", nullptr, A},
        {"", nullptr, A},
        {nullptr, nullptr, A},
        {"xterm-256color", "truecolor", T},
        {"xterm-256color", "24bit", T},
        {"xterm", "truecolor", T},
        {nullptr, "truecolor", T},
        {"xterm-256color", "", I},
        {"xterm-256color", "yes", I},
        {"xterm", "1", A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(term_render_colours_for(c.term, c.colorterm, false), c.mode)
            << "TERM " << (c.term ? c.term : "(unset)") << " COLORTERM "
            << (c.colorterm ? c.colorterm : "(unset)");
    // The whole name has to match: "dumb-ish" does not count, and neither do an empty or unset
    // TERM.
    EXPECT_TRUE(term_render_is_dumb("dumb"));
    for (const char* term : {"xterm", "", "dumb-ish", "emacs"})
        EXPECT_FALSE(term_render_is_dumb(term)) << term;
    EXPECT_FALSE(term_render_is_dumb(nullptr));
}

// GNU screen passes on the COLORTERM of the terminal it runs in, but shows
// 256 colours at most: inside it only TERM counts.
TEST(TermRenderColour, InsideGnuScreenAnInheritedColortermIsNotBelieved) {
    struct {
        const char* term;
        const char* colorterm;
        term_colours mode;
    } cases[] = {
        {"screen", "truecolor", term_colours::ansi16},
        {"screen.xterm-256color", "truecolor", term_colours::indexed256},
        {"screen-256color", "24bit", term_colours::indexed256},
        {"screen.xterm-256color", nullptr, term_colours::indexed256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(term_render_colours_for(c.term, c.colorterm, true), c.mode) << c.term;

    // STY set and not empty means inside screen, whatever TERM and TMUX say. Without it a TERM
    // that starts with screen counts only while TMUX is unset, because tmux uses such names too.
    struct {
        const char* term;
        const char* sty;
        const char* tmux;
        bool inside;
    } places[] = {
        {"screen", nullptr, nullptr, true},
        {"screen.xterm-256color", nullptr, nullptr, true},
        {"xterm-256color", "1234.pts-0.host", nullptr, true}, // TERM set again inside screen
        {"screen-256color", nullptr, "/tmp/tmux-1000/default,1,0", false}, // tmux's own name
        {"tmux-256color", nullptr, "/tmp/tmux-1000/default,1,0", false},
        {"screen", "1234.pts-0.host", "/tmp/tmux-1000/default,1,0", true}, // tmux inside screen
        {"xterm-256color", nullptr, nullptr, false},
        {"xterm-256color", "", nullptr, false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const auto& p : places)
        EXPECT_EQ(term_render_inside_screen(p.term, p.sty, p.tmux), p.inside)
            << (p.term ? p.term : "(unset)") << " STY " << (p.sty ? p.sty : "(unset)") << " TMUX "
            << (p.tmux ? p.tmux : "(unset)");
}

// --- The window and the cursor's colour ------------------------------------------------

TEST_F(TermRender, AWindowLargerThanTheScreenIsPaintedBlackOutsideIt) {
    term_render_setup(ANSI_PLAIN);
    term_render_set_window(27, 83);
    std::string out = screen.frame();
    // The window size belongs to the renderer, not to this fixture, so it is put back before the
    // first check that could end the test. Otherwise later tests would paint cells outside their
    // 80x25 screen.
    term_render_set_window(SCREEN_ROWS, SCREEN_COLS);
    std::string outside = "\x1b[0;30;40m";
    // Three blanks fill columns 81 to 83 beside the 25 rows, then rows 26 and 27 are painted over
    // their full 83 columns. Black is sent once for the whole of it.
    for (int row = 1; row <= 25; ++row) outside += "\x1b[" + std::to_string(row) + ";81H   ";
    outside += "\x1b[26;1H" + std::string(83, ' ') + "\x1b[27;1H" + std::string(83, ' ');
    size_t at = out.find(outside);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + outside.size()), "\x1b[4 q\x1b[1;1H\x1b[?25h")
        << "the cursor is placed after the outside";
    screen.set(0, 0, 'A', 0x07);
    EXPECT_EQ(screen.frame().find("\x1b[26;1H"), std::string::npos)
        << "only a frame of the whole screen paints the outside";
}

TEST_F(TermRender, TheCursorTakesTheColourOfTheCellItStandsIn) {
    start({term_colours::ansi16, term_charset::utf8, false, true});
    screen.set(8, 22, ' ', 0x0F); // a field: white on black
    screen.set(8, 23, ' ', 0x0F);
    screen.set(20, 5, ' ', 0x1E);
    screen.row0 = 8;
    screen.col0 = 22;
    std::string out = screen.frame();
    EXPECT_NE(out.find("\x1b]12;rgb:ff/ff/ff\x1b\\"), std::string::npos) << out;
    screen.col0 = 23;
    EXPECT_EQ(screen.frame(), "\x1b[9;24H") << "the same colour is not sent again";
    screen.row0 = 20;
    screen.col0 = 5;
    // The colour is the cell's foreground: 0x1E has foreground 14, which is ff/ff/55, and its blue
    // background plays no part. The colour goes out before the move.
    EXPECT_EQ(screen.frame(), "\x1b]12;rgb:ff/ff/55\x1b\\\x1b[21;6H");
    screen.top = CURSOR_HIDDEN_TOP;
    screen.bottom = CURSOR_HIDDEN_BOTTOM;
    EXPECT_EQ(screen.frame(), "\x1b[?25l") << "a hidden cursor keeps its colour";
    start(ANSI_PLAIN);
    screen.row0 = 8;
    screen.col0 = 22;
    EXPECT_EQ(screen.frame().find("\x1b]12"), std::string::npos)
        << "not where the terminal did not say its cursor colour";
}

// A terminal whose cursor cannot be given the field's colour: the cell under
// the cursor is drawn underlined in its own colours and the terminal's own
// cursor, which may be black on the black field, stays hidden on that cell.
// The cell is drawn plain again when the cursor leaves it or is hidden.
TEST_F(TermRender, WhereTheCursorCannotBeColouredItsCellIsDrawnUnderlined) {
    term_render_setup({term_colours::ansi16, term_charset::utf8, false, false, true, true});
    std::string first = screen.frame();
    EXPECT_NE(first.find("\x1b[1;1H\x1b[0;4;37;40m \x1b[0;37;40m "), std::string::npos) << first;
    EXPECT_EQ(first.find("\x1b[?25h"), std::string::npos) << first;
    EXPECT_EQ(first.find(" q"), std::string::npos) << "the terminal's cursor keeps its style";
    // The two closing sequences are 6 bytes each. The size is tested first because substr would
    // throw if its start lay beyond the end.
    EXPECT_TRUE(first.size() > 12 && first.substr(first.size() - 12) == "\x1b[?25l\x1b[1;1H")
        << first;
    screen.set(8, 22, 'A', 0x0F);
    screen.row0 = 8;
    screen.col0 = 22;
    // The old cursor cell is redrawn plain although screen memory did not change there. It needs
    // no SGR, as the first frame ended in 0x07. No hide is sent, since the terminal's cursor is
    // still hidden; it is placed on the cell all the same.
    EXPECT_EQ(screen.frame(), "\x1b[1;1H \x1b[9;23H\x1b[0;4;97;40mA\x1b[9;23H");
    screen.col0 = 23;
    // Columns 22 and 23 touch, so the cell left behind and the new one make a single run. The
    // plain SGR starts with 0, which also ends the underline.
    EXPECT_EQ(screen.frame(), "\x1b[9;23H\x1b[0;97;40mA\x1b[0;4;37;40m \x1b[9;24H")
        << "the cursor moves on: both cells again";
    screen.top = CURSOR_HIDDEN_TOP;
    screen.bottom = CURSOR_HIDDEN_BOTTOM;
    EXPECT_EQ(screen.frame(), "\x1b[9;24H\x1b[0;37;40m ") << "hidden: no cell drawn as it";
}

// --- Round trip through a terminal ---------------------------------------------------

// A small terminal: cursor positioning, SGR, erase, the cursor modes and
// UTF-8 text, on an 80x25 grid with autowrap off. Anything else is a fault,
// and so is an SGR of more than 10 parameters, which mlterm drops whole.
struct virtual_terminal {
    struct cell {
        uint32_t codepoint = ' ';
        int attribute = -1; // -1: default colours (erased)
        bool underlined = false;
    };
    // Cells start with attribute -1, which no byte of screen memory equals. A cell the renderer
    // failed to paint therefore shows up in compare even if it should be blank.
    cell grid[SCREEN_ROWS][SCREEN_COLS];
    int row = 0, col = 0;
    int attribute = -1;
    bool underlined = false;
    bool cursor_visible = true;
    int cursor_style = 0; // 0: as the terminal had it
    bool truecolor = false;
    std::string fault;

    static int pc_colour_of_ansi(int ansi) {
        // The same numbers as ANSI_OF_PC: the mapping swaps 1 with 4 and 3 with 6, so it is its
        // own inverse. The argument must be 0 to 7, and the callers take off 30, 40 or 90 first.
        static const int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        return ANSI_TO_PC[ansi];
    }
    static int pc_colour_of_rgb(int r, int g, int b) {
        static const int RGB[16][3] = {
            {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
            {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
            {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
            {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
        };
        for (int i = 0; i < 16; ++i)
            if (RGB[i][0] == r && RGB[i][1] == g && RGB[i][2] == b) return i;
        return -1;
    }

    // Answers -1 for an entry outside the sixteen, which apply_sgr turns into a fault rather than
    // accept a merely similar colour.
    static int pc_colour_of_index(int index) {
        static const int INDEXED[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                        240, 63, 83, 87, 203, 207, 227, 231};
        for (int i = 0; i < 16; ++i)
            if (INDEXED[i] == index) return i;
        return -1;
    }

    // The colours carry from one SGR to the next, as in a real terminal.
    int fg = -1, bg = -1, blink = 0;

    void apply_sgr(const std::vector<int>& params) {
        for (size_t i = 0; i < params.size(); ++i) {
            // 38 and 48 swallow their arguments by moving i on; otherwise the 5 in 38;5;n would be
            // read as blink. If the arguments are cut short, the code falls through to the fault
            // at the end.
            int p = params[i];
            if (p == 0)
                fg = bg = -1, blink = 0, underlined = false;
            else if (p == 4)
                underlined = true;
            else if (p == 5)
                blink = 1;
            else if (p >= 30 && p <= 37)
                fg = pc_colour_of_ansi(p - 30);
            else if (p >= 90 && p <= 97)
                fg = 8 + pc_colour_of_ansi(p - 90);
            else if (p >= 40 && p <= 47)
                bg = pc_colour_of_ansi(p - 40);
            else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
                int c = pc_colour_of_index(params[i + 2]);
                // A background has three bits in the attribute, as the fourth is blink, so PC
                // colours 8 to 15 cannot stand there.
                if (c < 0 || (p == 48 && c > 7)) fault = "colour outside the CGA set";
                if (p == 38)
                    fg = c;
                else
                    bg = c;
                i += 2;
            } else if ((p == 38 || p == 48) && i + 4 < params.size() && params[i + 1] == 2) {
                int c = pc_colour_of_rgb(params[i + 2], params[i + 3], params[i + 4]);
                if (c < 0 || (p == 48 && c > 7)) fault = "colour outside the CGA set";
                if (p == 38)
                    fg = c;
                else
                    bg = c;
                i += 4;
            } else {
                fault = "unexpected SGR " + std::to_string(p);
            }
        }
        // Packs the colours back into a PC attribute: foreground 14 on background 1 without blink
        // is 0x1E. It stays -1 until both colours are known. In truecolor that takes two
        // sequences, as the reset in the first clears the background and the second sets it.
        attribute = (fg < 0 || bg < 0) ? -1 : (blink << 7) | (bg << 4) | fg;
    }

    void apply_csi(char priv, const std::vector<int>& params, char intermediate, char final) {
        int p0 = params.empty() ? 0 : params[0];
        if (priv == '?' && (final == 'h' || final == 'l')) {
            // Modes 2026 and 7, synchronized output and autowrap, are accepted without effect, as
            // the model shows text at once and does not wrap.
            if (p0 == 25)
                cursor_visible = final == 'h';
            else if (p0 != 2026 && p0 != 7)
                fault = "unexpected mode " + std::to_string(p0);
        } else if (intermediate == ' ' && final == 'q') {
            cursor_style = p0;
        } else if (final == 'H') {
            // Positions count from 1, and a missing or zero number means 1. One beyond the grid is
            // no fault in itself; print reports it if text follows.
            row = (params.size() > 0 && params[0] > 0 ? params[0] : 1) - 1;
            col = (params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1;
        } else if (final == 'm') {
            if (params.size() > 10)
                fault = "SGR of " + std::to_string(params.size()) + " parameters";
            apply_sgr(params.empty() ? std::vector<int>{0} : params);
        } else if (final == 'J' && p0 == 2) {
            // Erased cells go back to -1 and do not take the current background, so a full frame
            // has to draw the blanks as well as clear the screen.
            for (auto& r : grid)
                for (auto& c : r) c = cell{};
        } else {
            fault = std::string("unexpected CSI final ") + final;
        }
    }

    void print(uint32_t codepoint) {
        // After the last column col is 80, which is allowed as long as no more text comes before a
        // new position.
        if (row >= SCREEN_ROWS || col >= SCREEN_COLS) {
            fault = "text beyond the screen";
            return;
        }
        grid[row][col] = cell{codepoint, attribute, underlined};
        ++col;
    }

    void feed(const std::string& bytes) {
        // Nothing of a half-read sequence is kept between calls, so the bytes must end on a whole
        // one. The loop stops at the first fault, which then stays set for the test to report.
        size_t i = 0;
        while (i < bytes.size() && fault.empty()) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                // Only sequences that open with ESC [ are known. The cursor colour and the switch
                // to the line set start differently and would be faults here.
                if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                    fault = "ESC not followed by [";
                    return;
                }
                i += 2;
                char priv = 0, intermediate = 0;
                if (i < bytes.size() && bytes[i] == '?') priv = bytes[i++];
                std::vector<int> params;
                // -1 means no digit seen yet. In 3;5H the semicolon stores the 3 and the end of
                // the loop stores the 5. An empty place before a semicolon becomes 0, and a
                // sequence with no number leaves the list empty.
                int value = -1;
                while (i < bytes.size() &&
                       (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) {
                    if (bytes[i] == ';') {
                        params.push_back(value < 0 ? 0 : value);
                        value = -1;
                    } else {
                        value = (value < 0 ? 0 : value * 10) + (bytes[i] - '0');
                    }
                    ++i;
                }
                if (value >= 0) params.push_back(value);
                if (i < bytes.size() && bytes[i] == ' ') intermediate = bytes[i++];
                if (i >= bytes.size()) {
                    fault = "sequence cut off";
                    return;
                }
                apply_csi(priv, params, intermediate, bytes[i++]);
            } else if (b < 0x20 || b == 0x7F) {
                fault = "control byte " + std::to_string(b);
            } else if (b < 0x80) {
                print(b);
                ++i;
            } else {
                int len = utf8_length(b);
                // The mask removes the length marks of the lead byte, and each following byte adds
                // six bits. For E2 95 94, 0x7F >> 3 is 0x0F, which leaves 2, then 0x95, then
                // 0x2554, the double corner.
                uint32_t cp = b & (0x7F >> len);
                for (int k = 1; k < len; ++k)
                    cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
                print(cp);
                i += len;
            }
        }
    }

    // Where the grid differs from screen memory, or empty. The one cell
    // given (-1: none) is the drawn cursor, underlined; no other is.
    std::string compare(const uint8_t* cells, int underlined_cell) const {
        for (int r = 0; r < SCREEN_ROWS; ++r)
            for (int c = 0; c < SCREEN_COLS; ++c) {
                int cell_index = r * SCREEN_COLS + c;
                uint8_t glyph = cells[2 * cell_index];
                uint8_t attr = cells[2 * cell_index + 1];
                if (grid[r][c].codepoint != cp437_codepoint(glyph) ||
                    grid[r][c].attribute != attr ||
                    grid[r][c].underlined != (cell_index == underlined_cell))
                    return "cell row " + std::to_string(r) + " col " + std::to_string(c);
            }
        return "";
    }
};

void random_changes(std::mt19937& rng, screen_fixture& screen) {
    // Zero changes is a wanted case: the frame then holds the cursor's changes alone. Within a run
    // the attribute stays the same while the glyph counts up and wraps at 256, and the run is
    // clipped at the end of its row.
    int changes = std::uniform_int_distribution<int>(0, 300)(rng);
    for (int i = 0; i < changes; ++i) {
        int row0 = std::uniform_int_distribution<int>(0, SCREEN_ROWS - 1)(rng);
        int col0 = std::uniform_int_distribution<int>(0, SCREEN_COLS - 1)(rng);
        int len = std::uniform_int_distribution<int>(1, 12)(rng);
        auto glyph = static_cast<uint8_t>(rng());
        auto attr = static_cast<uint8_t>(rng());
        for (int k = 0; k < len && col0 + k < SCREEN_COLS; ++k)
            screen.set(row0, col0 + k, static_cast<uint8_t>(glyph + k), attr);
    }
    // The ranges reach past the screen on purpose, rows 25 and 26 and column 80, where the cursor
    // must be hidden.
    screen.row0 = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 26)(rng));
    screen.col0 = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 80)(rng));
    // The first two shapes are visible, the last two hidden. The round trip tells the visible ones
    // apart by top being 6 or not, so a new shape here needs a look at that test.
    static const uint8_t SHAPES[][2] = {{6, 7}, {0, 7}, {CURSOR_HIDDEN_TOP, 0}, {0x20, 7}};
    const auto& shape = SHAPES[rng() % 4];
    screen.top = shape[0];
    screen.bottom = shape[1];
}

std::string mode_name(const term_render_mode& mode) {
    // Indexed by the value of the enum, so the order must follow term_colours. The result also
    // names the test cases, which gtest requires to be unique and made of letters, digits and
    // underscores. The charset and the cursor colour flag are not part of it, so two modes that
    // differ only there would clash.
    static const char* const NAMES[] = {"ansi", "indexed", "truecolor"};
    return std::string(NAMES[static_cast<int>(mode.colours)]) +
           (mode.synchronized ? "_synchronized" : "") + (mode.cursor_style ? "_cursor_style" : "") +
           (mode.draw_cursor ? "_drawn_cursor" : "");
}

} // namespace

// A render mode is a type of the renderer's, so its printer lives beside it
// in the global namespace, where gtest looks for it.
void PrintTo(const term_render_mode& mode, std::ostream* out) {
    *out << mode_name(mode);
}

namespace {

class TermRenderRoundTrip : public ::testing::TestWithParam<term_render_mode> {};

TEST_P(TermRenderRoundTrip, TerminalShowsScreenMemoryAfterEveryFrame) {
    const term_render_mode& mode = GetParam();
    term_render_setup(mode);
    screen_fixture screen;
    virtual_terminal terminal;
    // A fixed seed lets a failing frame be reproduced. The distributions may give other numbers
    // with another standard library, so a frame number means the same only within one build.
    std::mt19937 rng(20261222);
    for (int frame = 0; frame < 60; ++frame) {
        random_changes(rng, screen);
        // Halfway through, a full resend must leave the same picture on a terminal that already
        // holds content and cursor state.
        if (frame == 30) term_render_invalidate();
        terminal.feed(screen.frame());
        ASSERT_EQ(terminal.fault, "") << "frame " << frame;
        bool visible = !cursor_shape_hides(screen.top, screen.bottom) &&
                       screen.row0 < SCREEN_ROWS && screen.col0 < SCREEN_COLS;
        // The index of the cell that should be underlined, or -1, which matches no cell, so
        // compare then expects no underline anywhere.
        int drawn = mode.draw_cursor && visible ? screen.row0 * SCREEN_COLS + screen.col0 : -1;
        ASSERT_EQ(terminal.compare(screen.cells, drawn), "") << "frame " << frame;
        ASSERT_EQ(terminal.cursor_visible, visible && !mode.draw_cursor)
            << "frame " << frame << ": the terminal's cursor hidden behind a drawn one";
        // While the cursor is hidden its place and style on the terminal may lag behind, so they
        // are compared only when it can be seen.
        if (visible) {
            ASSERT_EQ(terminal.row, screen.row0) << "frame " << frame;
            ASSERT_EQ(terminal.col, screen.col0) << "frame " << frame;
            int style = screen.top == 6 ? 4 : 2;
            ASSERT_EQ(terminal.cursor_style, mode.cursor_style && !mode.draw_cursor ? style : 0)
                << "frame " << frame << ": the style only where the terminal said its own";
        }
    }
}

// The modes here are UTF-8 without a coloured cursor, because virtual_terminal treats line set
// switches and cursor colour sequences as faults.
INSTANTIATE_TEST_SUITE_P(
    Modes, TermRenderRoundTrip,
    ::testing::Values(
        term_render_mode{term_colours::ansi16, term_charset::utf8, false},
        term_render_mode{term_colours::indexed256, term_charset::utf8, false},
        term_render_mode{term_colours::truecolor, term_charset::utf8, false},
        term_render_mode{term_colours::ansi16, term_charset::utf8, true},
        term_render_mode{term_colours::indexed256, term_charset::utf8, true},
        term_render_mode{term_colours::truecolor, term_charset::utf8, true},
        term_render_mode{term_colours::ansi16, term_charset::utf8, false, false, true},
        term_render_mode{term_colours::indexed256, term_charset::utf8, false, false, false, true},
        term_render_mode{term_colours::truecolor, term_charset::utf8, true, false, true, true}),
    [](const auto& test) { return mode_name(test.param); });

} // namespace
