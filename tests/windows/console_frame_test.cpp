// The console's cells, changed rectangle, colour table and cursor, as the
// console device draws them from screen memory.
#include "screen/platform/console/console_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "screen/platform/pc.h"

namespace {

// Byte to code point, from the table of code page 437 in tests/data.
std::map<int, uint32_t> read_cp437_codepoints() {
    std::ifstream in(std::filesystem::path(VARNETT_TEST_DATA) / "cp437.tsv");
    std::map<int, uint32_t> codepoints;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string byte, codepoint;
        std::getline(fields, byte, '\t');
        std::getline(fields, codepoint, '\t');
        codepoints[std::stoi(byte, nullptr, 16)] =
            static_cast<uint32_t>(std::stoul(codepoint.substr(2), nullptr, 16));
    }
    return codepoints;
}

void fill_video(uint8_t* video, uint8_t glyph, uint8_t attribute) {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        video[2 * i] = glyph;
        video[2 * i + 1] = attribute;
    }
}

void set_cell(uint8_t* video, int row, int col, uint8_t glyph, uint8_t attribute) {
    video[2 * (row * SCREEN_COLS + col)] = glyph;
    video[2 * (row * SCREEN_COLS + col) + 1] = attribute;
}

TEST(ConsoleCells, EveryGlyphIsItsCodePointAsOneUtf16Unit) {
    std::map<int, uint32_t> codepoints = read_cp437_codepoints();
    ASSERT_EQ(codepoints.size(), 256u);
    static uint8_t video[SCREEN_BYTES];
    static CHAR_INFO cells[SCREEN_CELLS];
    fill_video(video, ' ', 0x07);
    for (int byte = 0; byte < 256; ++byte)
        set_cell(video, byte / SCREEN_COLS, byte % SCREEN_COLS, byte, 0x07);
    console_frame_cells(video, false, cells);
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(cells[byte].Char.UnicodeChar, codepoints[byte]) << "byte " << byte;
}

struct attribute_case {
    uint8_t pc;
    WORD shown;  // blink phase on
    WORD hidden; // blink phase off
};

// Bit 7 is the PC's blink, never the console's bright background; a
// blinking cell hides its glyph in its background colour half of the time.
const attribute_case ATTRIBUTE_CASES[] = {
    {0x07, 0x07, 0x07}, // grey on black
    {0x1E, 0x1E, 0x1E}, // yellow on blue
    {0x70, 0x70, 0x70}, // black on grey
    {0x0F, 0x0F, 0x0F}, // white on black
    {0x9E, 0x1E, 0x11}, // yellow on blue, blinking
    {0xCF, 0x4F, 0x44}, // white on red, blinking
    {0xDE, 0x5E, 0x55}, // yellow on magenta, blinking
    {0xFF, 0x7F, 0x77}, // white on grey, blinking
    {0x80, 0x00, 0x00}, // black on black, blinking
};

TEST(ConsoleCells, AttributesAsTheConsoleColoursThem) {
    static uint8_t video[SCREEN_BYTES];
    static CHAR_INFO cells[SCREEN_CELLS];
    for (const attribute_case& c : ATTRIBUTE_CASES) {
        fill_video(video, 'A', c.pc);
        console_frame_cells(video, false, cells);
        EXPECT_EQ(cells[SCREEN_CELLS - 1].Attributes, c.shown) << "attribute " << int(c.pc);
        console_frame_cells(video, true, cells);
        EXPECT_EQ(cells[0].Attributes, c.hidden) << "attribute " << int(c.pc) << ", blink off";
        EXPECT_EQ(cells[0].Char.UnicodeChar, L'A');
    }
}

TEST(ConsoleCells, ABlinkingCellMakesTheFrameBlink) {
    static uint8_t video[SCREEN_BYTES];
    fill_video(video, ' ', 0x1E);
    EXPECT_FALSE(console_frame_blinks(video));
    set_cell(video, 24, 79, 'X', 0x9E);
    EXPECT_TRUE(console_frame_blinks(video));
}

class ConsoleChangedRect : public ::testing::Test {
  protected:
    uint8_t shown[SCREEN_BYTES];
    uint8_t next[SCREEN_BYTES];
    SMALL_RECT rect{};

    void SetUp() override {
        fill_video(shown, ' ', 0x07);
        fill_video(next, ' ', 0x07);
    }
    bool changed(bool blink_phase_changed = false) {
        return console_changed_rect(shown, next, blink_phase_changed, &rect);
    }
    void expect_rect(SHORT left, SHORT top, SHORT right, SHORT bottom) {
        EXPECT_EQ(rect.Left, left);
        EXPECT_EQ(rect.Top, top);
        EXPECT_EQ(rect.Right, right);
        EXPECT_EQ(rect.Bottom, bottom);
    }
};

TEST_F(ConsoleChangedRect, NoneWhenNothingChanged) {
    EXPECT_FALSE(changed());
    EXPECT_FALSE(changed(true));
}

TEST_F(ConsoleChangedRect, OneCellInEachCorner) {
    const int corners[4][2] = {{0, 0}, {0, 79}, {24, 0}, {24, 79}};
    for (const auto& corner : corners) {
        SetUp();
        set_cell(next, corner[0], corner[1], 'x', 0x07);
        ASSERT_TRUE(changed());
        expect_rect(corner[1], corner[0], corner[1], corner[0]);
    }
}

// An attribute alone is a change too, and so is a glyph alone.
TEST_F(ConsoleChangedRect, SpansEveryChangedCell) {
    set_cell(next, 3, 60, ' ', 0x1E);
    set_cell(next, 17, 5, 'q', 0x07);
    ASSERT_TRUE(changed());
    expect_rect(5, 3, 60, 17);
}

// Where the blink's phase changed, its cells are drawn again though the
// screen memory is the same; the cells that do not blink are not.
TEST_F(ConsoleChangedRect, BlinkingCellsChangeWithThePhase) {
    set_cell(shown, 10, 20, 'B', 0x9E);
    set_cell(shown, 12, 30, 'B', 0xCF);
    std::memcpy(next, shown, sizeof next);
    EXPECT_FALSE(changed());
    ASSERT_TRUE(changed(true));
    expect_rect(20, 10, 30, 12);
}

TEST(ConsoleColours, TheTableIsTheCgaPalette) {
    // 0x00BBGGRR, by the PC's colour number; brown has its green halved.
    const COLORREF CGA[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAAAA00, 0x0000AA, 0xAA00AA,
                              0x0055AA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                              0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
    COLORREF table[16];
    console_cga_colour_table(table);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(table[i], CGA[i]) << "colour " << i;
}

struct cursor_case {
    uint8_t top, bottom;
    BOOL visible;
    DWORD percent;
};

const cursor_case CURSOR_CASES[] = {
    {6, 7, TRUE, 25},         // the text mode's underline
    {0, 7, TRUE, 100},        // a block
    {3, 7, TRUE, 100},        // half a block: shown as a block
    {0x14, 0x00, FALSE, 100}, // the program's hidden cursor
    {0x20, 0x07, FALSE, 100}, // the adapter's "cursor off" bit
};

TEST(ConsoleCursor, ShapesAsTheConsoleShowsThem) {
    for (const cursor_case& c : CURSOR_CASES) {
        CONSOLE_CURSOR_INFO info = console_cursor_info(c.top, c.bottom);
        EXPECT_EQ(info.bVisible, c.visible) << int(c.top) << "-" << int(c.bottom);
        EXPECT_EQ(info.dwSize, c.percent) << int(c.top) << "-" << int(c.bottom);
    }
}

} // namespace
