/*
 * Checks the banner in row 1, the date and time stamp it shows and the framed work area below it.
 * show_title_bar takes the stamp from the clock and draws the banner; clear_work_area then paints
 * rows 2 to 24 and leaves the stamp as it was. The order counts, because the banner spills one
 * cell onto row 2 and the work area's frame covers it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main_flow/main_flow.h"
#include "panels/panels.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/screen_fixture.h"

namespace {

std::string banner_attrs(int column, int row, int width, int height) {
    return attr_rows(column, row, width, height,
                     {{'v', BLACK_ON_GREY}, {'R', WHITE_ON_RED}, {'Y', YELLOW_ON_BLUE}});
}

// Takes a string and not a char because a box-drawing character is several bytes long in UTF-8,
// which std::string(78, c) cannot repeat.
std::string repeated(const char* piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

using TitleBarTest = PanelTest;

TEST_F(TitleBarTest, BannerShowsDateTitleAndTimeWithLeadingBlanks) {
    mem_pc_set_clock({3, 5, 126, 0, 0, 7});

    show_title_bar();

    EXPECT_EQ(glyph_rows(1, 1, 80, 1), "      3/ 5/2026   V A R N E T T                     "
                                       "              0: 0: 7       ");
    // Grey up to column 17, the red band over columns 18 to 62, grey again.
    EXPECT_EQ(banner_attrs(1, 1, 80, 1),
              "vvvvvvvvvvvvvvvvvRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"
              "vvvvvvvvvvvvvvvvvv");
}

struct stamp_case {
    const char* name;
    // Month, day, years since 1900, hour, minute, second. The month counts from 1, so {3, 5, 126,
    // ...} is 3/ 5/2026.
    pc_clock clock;
    const char* date;
    const char* time;
    friend void PrintTo(const stamp_case& c, std::ostream* out) { *out << c.name; }
};

class StampDateTime : public PanelTest, public ::testing::WithParamInterface<stamp_case> {};

TEST_P(StampDateTime, FormatsBlankPaddedFieldsAndAFullYear) {
    mem_pc_set_clock(GetParam().clock);

    stamp_date_time();

    EXPECT_EQ(std::string(date_text), GetParam().date);
    EXPECT_EQ(std::string(time_text), GetParam().time);
    // Nothing written behind the texts: the fields' own zeros end them.
    for (std::size_t i = std::strlen(GetParam().date); i < sizeof date_text; ++i)
        EXPECT_EQ(date_text[i], 0) << i;
    for (std::size_t i = std::strlen(GetParam().time); i < sizeof time_text; ++i)
        EXPECT_EQ(time_text[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Clock, StampDateTime,
    ::testing::Values(
        stamp_case{"SingleDigitsBlankPadded", {3, 5, 126, 0, 0, 7}, " 3/ 5/2026", " 0: 0: 7"},
        stamp_case{"TwoDigitsEverywhere", {12, 22, 126, 23, 59, 59}, "12/22/2026", "23:59:59"},
        stamp_case{"Year2000", {1, 1, 100, 0, 0, 0}, " 1/ 1/2000", " 0: 0: 0"},
        stamp_case{"Year1999", {10, 9, 99, 9, 5, 7}, "10/ 9/1999", " 9: 5: 7"},
        stamp_case{"AllTens", {10, 10, 125, 10, 10, 10}, "10/10/2025", "10:10:10"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TitleBarTest, StampIsTakenOnceAndKeptWhenTheClockMoves) {
    mem_pc_set_clock({3, 5, 126, 0, 0, 7});
    show_title_bar();
    std::string row_one = glyph_rows(1, 1, 80, 1);

    // A later clock makes a second stamp visible: if clear_work_area took one, the date would
    // become 11/30/2027.
    mem_pc_set_clock({11, 30, 127, 18, 45, 30});
    clear_work_area();

    EXPECT_EQ(glyph_rows(1, 1, 80, 1), row_one);
    EXPECT_EQ(std::string(date_text), " 3/ 5/2026");
    EXPECT_EQ(std::string(time_text), " 0: 0: 7");
}

TEST_F(TitleBarTest, BannersLastBlankFallsOnRowTwoUntilTheWorkAreaCoversIt) {
    fill_screen_pattern();
    uint8_t next_cell_glyph = mem_pc_glyph(2, 2);

    show_title_bar();

    EXPECT_EQ(mem_pc_glyph(1, 2), BLANK_CH);
    EXPECT_EQ(mem_pc_attr(1, 2), BLACK_ON_GREY);
    EXPECT_EQ(mem_pc_glyph(2, 2), next_cell_glyph);
    // The banner text is 81 characters, index 0 to 80, in a row of 80 columns, so its last blank
    // wraps to column 1 of row 2.
    EXPECT_EQ(status_text[80], BLANK_CH);
    EXPECT_EQ(status_text[81], 0);
    EXPECT_EQ(std::memcmp(status_text, "                  V A R N E T T", 31), 0);

    clear_work_area();

    // 0xD5 is the code page 437 value of the frame's top left corner.
    EXPECT_EQ(mem_pc_glyph(1, 2), 0xD5);
    EXPECT_EQ(mem_pc_attr(1, 2), YELLOW_ON_BLUE);
}

TEST_F(TitleBarTest, WorkAreaIsABlueFramedBlankFromRowTwoToRowTwentyFour) {
    fill_screen_pattern();
    std::vector<uint8_t> before = screen_bytes();

    clear_work_area();

    std::vector<std::string> glyphs = {"╒" + repeated("═", 78) + "╕"};
    // 21 inner rows, which with the two frame lines make the 23 rows compared below.
    for (int row = 3; row <= 23; ++row) glyphs.push_back("│" + std::string(78, ' ') + "│");
    glyphs.push_back("╘" + repeated("═", 78) + "╛");
    EXPECT_EQ(glyph_rows(1, 2, 80, 23), joined(glyphs));
    EXPECT_EQ(banner_attrs(1, 2, 80, 23),
              joined(std::vector<std::string>(23, std::string(80, 'Y'))));
    EXPECT_FALSE(changed_outside(before, 1, 2, 80, 23)); // rows 1 and 25 untouched
}

} // namespace
