// The screen layer on the in-memory PC: run-on and cut-off at the last cell,
// the argument checks of scr_line and scr_box, the frame glyphs, save and
// restore, the cursor shape pair, clearing and the flush-and-read key.

#include "screen/scr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/mem_pc.h"
#include "support/screen_fixture.h"

namespace {

// The screen a test expects: the pattern it started from with the cells it
// names changed, compared cell by cell with the screen memory.
class expected_screen {
  public:
    // The copy is taken at construction, so an instance has to be built before the call under
    // test. Built afterwards, it would already hold what was drawn and the comparison would prove
    // nothing.
    expected_screen() : bytes_(screen_bytes()) {}

    // Columns and rows count from 1, and each cell is two bytes, glyph then attribute. Column 5,
    // row 3 gives index 2 * 80 + 4 = 164, so bytes 328 and 329 change. The index is not checked,
    // so callers name cells that are on the screen.
    void cell(int column, int row, uint8_t glyph, uint8_t attribute) {
        int index = (row - 1) * SCREEN_COLS + (column - 1);
        bytes_[2 * index] = glyph;
        bytes_[2 * index + 1] = attribute;
    }
    // A run of cells within one row.
    void run(int column, int row, const std::string& glyphs, uint8_t attribute) {
        for (size_t i = 0; i < glyphs.size(); ++i)
            cell(column + static_cast<int>(i), row, static_cast<uint8_t>(glyphs[i]), attribute);
    }
    // Reads the expected copy, not the screen, so a test can expect a new attribute on a cell
    // while keeping the glyph the pattern put there.
    uint8_t glyph(int column, int row) const {
        return bytes_[2 * ((row - 1) * SCREEN_COLS + (column - 1))];
    }

    ::testing::AssertionResult matches() const {
        // Stops at the first cell that differs and reports it in the 1-based coordinates the tests
        // use: index 164 is named as (5, 3). The dump of the screen follows, since one cell seldom
        // explains a drawing error.
        for (int index = 0; index < SCREEN_CELLS; ++index) {
            if (bytes_[2 * index] == video_mem[2 * index] &&
                bytes_[2 * index + 1] == video_mem[2 * index + 1])
                continue;
            char text[96];
            std::snprintf(text, sizeof text, "cell (%d, %d) holds %02X/%02X, expected %02X/%02X\n",
                          index % SCREEN_COLS + 1, index / SCREEN_COLS + 1, video_mem[2 * index],
                          video_mem[2 * index + 1], bytes_[2 * index], bytes_[2 * index + 1]);
            return ::testing::AssertionFailure() << text << mem_pc_dump();
        }
        return ::testing::AssertionSuccess();
    }

  private:
    // Laid out like video_mem, two bytes a cell and row after row, so both can be indexed alike.
    std::vector<uint8_t> bytes_;
};

class scr_test : public pc_screen_test {
  protected:
    // The base fixture is set up first and the pattern goes on top of it. An expected_screen built
    // in a test body therefore starts from the pattern.
    void SetUp() override {
        pc_screen_test::SetUp();
        fill_screen_pattern();
    }
};

// --- scr_put_text --------------------------------------------------------------

struct put_text_case {
    // Doubles as the last part of the test name, so it may hold just letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    std::string text;
    int column, row;
    // The cells written, as runs within rows: column, row, count of characters.
    std::vector<std::vector<int>> runs;
    // Counted from 1 like the start position. The row may be 26, one below the screen, when the
    // text reaches or passes the last cell.
    int cursor_column, cursor_row;
    // GoogleTest finds this by argument-dependent lookup and prints the case by its name; without
    // it a failure would show the raw bytes of the struct.
    friend void PrintTo(const put_text_case& c, std::ostream* out) { *out << c.name; }
};

class scr_put_text_cases : public scr_test, public ::testing::WithParamInterface<put_text_case> {};

TEST_P(scr_put_text_cases, writes_run_on_cuts_off_and_places_the_cursor) {
    const put_text_case& c = GetParam();
    expected_screen want;
    // Counts the characters already handed to earlier runs, so the runs use up the text in order.
    // Characters left over after the last run are the ones expected to be cut off: with
    // letters(81) from row 25, the run takes 80 and the 81st is expected nowhere.
    size_t taken = 0;
    for (const std::vector<int>& r : c.runs) {
        want.run(r[0], r[1], c.text.substr(taken, static_cast<size_t>(r[2])), YELLOW_ON_BLUE);
        taken += static_cast<size_t>(r[2]);
    }

    scr_put_text(c.text.c_str(), static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row),
                 YELLOW_ON_BLUE);

    EXPECT_TRUE(want.matches());
    EXPECT_EQ(mem_pc_cursor_column(), c.cursor_column);
    EXPECT_EQ(mem_pc_cursor_row(), c.cursor_row);
}

// Cycles through the alphabet so that neighbouring cells differ and text shifted by one cell shows
// up. In letters(81) the last character has index 80, and 80 % 26 = 2 makes it 'C'.
std::string letters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

// The cursor ends one cell past the text as if nothing had been cut off. Six characters from
// column 75 would end at column 81, which is column 1 of the next row; 81 characters from the
// start of row 25 give column 2 of row 26, though the last one is not drawn.
const put_text_case PUT_TEXT_CASES[] = {
    {"empty_text_writes_nothing", "", 5, 3, {}, 5, 3},
    {"short_text", "HELLO", 5, 3, {{5, 3, 5}}, 10, 3},
    {"ends_in_column_80", "ABCDEF", 75, 3, {{75, 3, 6}}, 1, 4},
    {"runs_on_into_the_next_row", letters(81), 1, 1, {{1, 1, 80}, {1, 2, 1}}, 2, 2},
    {"fills_row_25_cursor_below_the_screen", letters(80), 1, 25, {{1, 25, 80}}, 1, 26},
    {"cut_off_at_the_last_cell", letters(81), 1, 25, {{1, 25, 80}}, 2, 26},
    {"control_bytes_are_glyphs", "\x0a\x07\x1b\x0d\x01\xff", 1, 10, {{1, 10, 6}}, 7, 10},
};
INSTANTIATE_TEST_SUITE_P(scr_put_text, scr_put_text_cases, ::testing::ValuesIn(PUT_TEXT_CASES),
                         [](const ::testing::TestParamInfo<put_text_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Moving the cursor and showing it are separate: two characters from column 3 take it to column 5
// while its hidden shape stays as it was.
TEST_F(scr_test, put_text_places_the_cursor_of_scr_page_without_showing_it) {
    scr_cursor_off();
    scr_put_text("AB", 3, 4, WHITE_ON_BLACK);
    EXPECT_EQ(mem_pc_cursor_column(), 5);
    EXPECT_FALSE(mem_pc_cursor_visible());
}

// --- scr_paint and scr_fill -------------------------------------------------------

TEST_F(scr_test, paint_changes_attributes_only_run_on_and_cut_off) {
    expected_screen want;
    // Five cells from column 78 are 78 to 80 and then 1 and 2 of the next row. Three cells from
    // column 79 of row 25 leave two, because nothing follows column 80 there.
    for (int column : {78, 79, 80}) want.cell(column, 1, want.glyph(column, 1), WHITE_ON_RED);
    for (int column : {1, 2}) want.cell(column, 2, want.glyph(column, 2), WHITE_ON_RED);
    for (int column : {79, 80}) want.cell(column, 25, want.glyph(column, 25), WHITE_ON_RED);
    // The BIOS call counts row and column from 0, so this is column 10, row 10 in the checks
    // below. They prove that painting leaves the cursor alone, unlike scr_put_text.
    bios_set_cursor_pos(0, 9, 9);

    scr_paint(78, 1, 5, WHITE_ON_RED);
    scr_paint(79, 25, 3, WHITE_ON_RED);
    scr_paint(10, 10, 0, WHITE_ON_RED);

    EXPECT_TRUE(want.matches());
    EXPECT_EQ(mem_pc_cursor_column(), 10);
    EXPECT_EQ(mem_pc_cursor_row(), 10);
}

TEST_F(scr_test, fill_runs_on_in_each_row_and_stops_at_the_last_cell) {
    expected_screen want;
    // Every row of the rectangle starts again at column 79, wherever the row before it ended. With
    // a width of 3, two cells fill columns 79 and 80 and the third lands in column 1 of the row
    // below.
    want.run(79, 1, "##", RED_ON_RED);
    want.run(1, 2, "#", RED_ON_RED);
    want.run(79, 2, "##", RED_ON_RED);
    want.run(1, 3, "#", RED_ON_RED);
    want.run(1, 25, "##", RED_ON_RED); // the rows below the screen are not written

    scr_fill('#', 79, 1, 3, 2, RED_ON_RED);
    scr_fill('#', 1, 25, 2, 3, RED_ON_RED);
    // A width or a height of zero writes nothing; neither is taken as one or as a full 256.
    scr_fill('#', 10, 10, 0, 5, RED_ON_RED);
    scr_fill('#', 10, 10, 5, 0, RED_ON_RED);

    EXPECT_TRUE(want.matches());
}

// --- scr_line ---------------------------------------------------------------------

struct line_case {
    const char* name;
    uint8_t direction;
    int column, row, length;
    // The cells drawn, as column, row pairs.
    std::vector<std::vector<int>> cells;
    friend void PrintTo(const line_case& c, std::ostream* out) { *out << c.name; }
};

class scr_line_cases : public scr_test, public ::testing::WithParamInterface<line_case> {};

TEST_P(scr_line_cases, draws_the_cells_of_its_direction) {
    const line_case& c = GetParam();
    expected_screen want;
    // A refused case lists no cells, so the expected screen stays the untouched pattern and a
    // single stray cell fails the test.
    for (const std::vector<int>& cell : c.cells)
        want.cell(cell[0], cell[1], RULE_CH, LCYAN_ON_BLUE);
    // A value that scr_box is not expected to report in these tests, so even a status reset to 0
    // by scr_line would be noticed.
    scr_status = 0x55;

    scr_line(RULE_CH, c.direction, static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row),
             static_cast<uint8_t>(c.length), LCYAN_ON_BLUE);

    EXPECT_TRUE(want.matches());
    EXPECT_EQ(scr_status, 0x55) << "scr_line reports nothing";
}

// The two directions end differently. A vertical line of 10 from row 20 stops after six cells at
// row 25, while a horizontal one carries on into the next row and stops at the last cell of the
// screen. Bad start positions and zero lengths are refused, not clamped.
const line_case LINE_CASES[] = {
    {"row_0_refused", 'H', 5, 0, 3, {}},
    {"row_26_refused", 'H', 5, 26, 3, {}},
    {"column_0_refused", 'V', 0, 5, 3, {}},
    {"column_81_refused", 'V', 81, 5, 3, {}},
    {"length_0_refused", 'H', 5, 5, 0, {}},
    {"upper_v_goes_down", 'V', 5, 5, 3, {{5, 5}, {5, 6}, {5, 7}}},
    {"lower_v_goes_down", 'v', 5, 5, 2, {{5, 5}, {5, 6}}},
    {"upper_h_goes_right", 'H', 5, 5, 3, {{5, 5}, {6, 5}, {7, 5}}},
    {"lower_h_goes_right", 'h', 5, 5, 2, {{5, 5}, {6, 5}}},
    {"any_other_letter_goes_right", 'X', 5, 5, 2, {{5, 5}, {6, 5}}},
    {"vertical_ends_at_row_25",
     'V',
     7,
     20,
     10,
     {{7, 20}, {7, 21}, {7, 22}, {7, 23}, {7, 24}, {7, 25}}},
    {"horizontal_runs_on", 'H', 79, 3, 4, {{79, 3}, {80, 3}, {1, 4}, {2, 4}}},
    {"horizontal_ends_at_the_last_cell", 'H', 79, 25, 5, {{79, 25}, {80, 25}}},
};
INSTANTIATE_TEST_SUITE_P(scr_line, scr_line_cases, ::testing::ValuesIn(LINE_CASES),
                         [](const ::testing::TestParamInfo<line_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

// --- scr_box ----------------------------------------------------------------------

constexpr uint8_t SS_TL = 0xDA, SS_TR = 0xBF, SINGLE_H = 0xC4, SINGLE_V = 0xB3;

struct box_check_case {
    const char* name;
    int column, row, width, height;
    // 1 stands for the row, 2 for the column, 3 for the width and 4 for the height; a box that is
    // drawn reports 0.
    uint8_t status;
    // The height is checked after the top corners are drawn, so a bad height leaves those two
    // cells behind, while the earlier checks fail before anything is written.
    bool top_corners_drawn;
    friend void PrintTo(const box_check_case& c, std::ostream* out) { *out << c.name; }
};

class scr_box_checks : public scr_test, public ::testing::WithParamInterface<box_check_case> {};

TEST_P(scr_box_checks, reports_the_first_failed_check) {
    const box_check_case& c = GetParam();
    expected_screen want;
    if (c.top_corners_drawn) {
        want.cell(c.column, c.row, SS_TL, WHITE_ON_BLACK);
        // The width counts both corners: column 5 with width 10 puts the right corner in column
        // 14.
        want.cell(c.column + c.width - 1, c.row, SS_TR, WHITE_ON_BLACK);
    }

    scr_box('S', 'S', static_cast<uint8_t>(c.column), static_cast<uint8_t>(c.row),
            static_cast<uint8_t>(c.width), static_cast<uint8_t>(c.height), WHITE_ON_BLACK);

    EXPECT_EQ(scr_status, c.status);
    EXPECT_TRUE(want.matches());
}

// The second case breaks both the row and the column rule and expects 1, which fixes the order of
// the checks. Sizes of 1 are refused because a frame needs two corners each way.
const box_check_case BOX_CHECK_CASES[] = {
    {"row_0", 5, 0, 10, 5, 1, false},
    {"row_26_before_column_81", 81, 26, 10, 5, 1, false},
    {"column_0", 0, 5, 10, 5, 2, false},
    {"column_81", 81, 5, 10, 5, 2, false},
    {"width_0", 5, 5, 0, 5, 3, false},
    {"width_1", 5, 5, 1, 5, 3, false},
    {"width_81", 5, 5, 81, 5, 3, false},
    {"height_0_leaves_the_top_corners", 5, 5, 10, 0, 4, true},
    {"height_1_leaves_the_top_corners", 5, 5, 10, 1, 4, true},
    {"height_26_leaves_the_top_corners", 5, 5, 10, 26, 4, true},
};
INSTANTIATE_TEST_SUITE_P(scr_box, scr_box_checks, ::testing::ValuesIn(BOX_CHECK_CASES),
                         [](const ::testing::TestParamInfo<box_check_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

struct box_style_case {
    const char* name;
    uint8_t horizontal, vertical;
    // top-left, top-right, bottom-left, bottom-right, top and bottom, left and right
    uint8_t glyphs[6];
    friend void PrintTo(const box_style_case& c, std::ostream* out) { *out << c.name; }
};

class scr_box_styles : public scr_test, public ::testing::WithParamInterface<box_style_case> {};

// The box covers columns 10 to 13 and rows 5 to 8. Columns 11 and 12 of rows 6 and 7 are not named
// here, so they must still hold the pattern.
TEST_P(scr_box_styles, frames_with_the_glyphs_of_the_styles_and_leaves_the_inside) {
    const box_style_case& c = GetParam();
    const uint8_t* g = c.glyphs;
    expected_screen want;
    want.cell(10, 5, g[0], YELLOW_ON_BLUE);
    want.cell(11, 5, g[4], YELLOW_ON_BLUE);
    want.cell(12, 5, g[4], YELLOW_ON_BLUE);
    want.cell(13, 5, g[1], YELLOW_ON_BLUE);
    for (int row : {6, 7}) {
        want.cell(10, row, g[5], YELLOW_ON_BLUE);
        want.cell(13, row, g[5], YELLOW_ON_BLUE);
    }
    want.cell(10, 8, g[2], YELLOW_ON_BLUE);
    want.cell(11, 8, g[4], YELLOW_ON_BLUE);
    want.cell(12, 8, g[4], YELLOW_ON_BLUE);
    want.cell(13, 8, g[3], YELLOW_ON_BLUE);

    scr_box(c.horizontal, c.vertical, 10, 5, 4, 4, YELLOW_ON_BLUE);

    EXPECT_EQ(scr_status, 0);
    EXPECT_TRUE(want.matches());
}

// The first letter picks the top and bottom edges and the second the sides, and the corners depend
// on both. Either case of 'D' means double; the other letters tried give single lines.
const box_style_case BOX_STYLE_CASES[] = {
    {"single_single", 'S', 'S', {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3}},
    {"double_single", 'd', 'S', {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3}},
    {"single_double", 'S', 'D', {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA}},
    {"double_double", 'D', 'd', {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA}},
    {"other_letters_are_single", 'x', 's', {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3}},
};
INSTANTIATE_TEST_SUITE_P(scr_box, scr_box_styles, ::testing::ValuesIn(BOX_STYLE_CASES),
                         [](const ::testing::TestParamInfo<box_style_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The smallest box accepted: no cells lie between the corners, so no edge glyph may appear.
TEST_F(scr_test, box_of_two_by_two_is_four_corners) {
    expected_screen want;
    want.cell(20, 10, 0xDA, WHITE_ON_BLACK);
    want.cell(21, 10, 0xBF, WHITE_ON_BLACK);
    want.cell(20, 11, 0xC0, WHITE_ON_BLACK);
    want.cell(21, 11, 0xD9, WHITE_ON_BLACK);

    scr_box('S', 'S', 20, 10, 2, 2, WHITE_ON_BLACK);

    EXPECT_EQ(scr_status, 0);
    EXPECT_TRUE(want.matches());
}

TEST_F(scr_test, box_past_column_80_runs_on_into_the_next_row) {
    // Width 20 from column 70: the right side lands in column 9, one row lower
    // than the left side.
    expected_screen want;
    // The right side falls at 70 + 20 - 1 = 89, which is column 9 of the next row. The 18 edge
    // cells between the corners split into 10 up to column 80 and 8 from column 1.
    std::string top(10, static_cast<char>(SINGLE_H));
    want.cell(70, 5, SS_TL, WHITE_ON_BLACK);
    want.run(71, 5, top, WHITE_ON_BLACK);
    want.run(1, 6, std::string(8, static_cast<char>(SINGLE_H)), WHITE_ON_BLACK);
    want.cell(9, 6, SS_TR, WHITE_ON_BLACK);
    want.cell(70, 6, SINGLE_V, WHITE_ON_BLACK);
    want.cell(9, 7, SINGLE_V, WHITE_ON_BLACK);
    want.cell(70, 7, 0xC0, WHITE_ON_BLACK);
    want.run(71, 7, top, WHITE_ON_BLACK);
    want.run(1, 8, std::string(8, static_cast<char>(SINGLE_H)), WHITE_ON_BLACK);
    want.cell(9, 8, 0xD9, WHITE_ON_BLACK);

    scr_box('S', 'S', 70, 5, 20, 3, WHITE_ON_BLACK);

    EXPECT_EQ(scr_status, 0);
    EXPECT_TRUE(want.matches());
}

// Rows 24 and 25 are drawn and the bottom edge, due in row 26, is dropped. The status is still 0,
// because the checks look at the start and the size separately and not at where the box ends.
TEST_F(scr_test, box_below_the_last_row_is_cut_off_not_wrapped) {
    expected_screen want;
    want.cell(1, 24, 0xDA, WHITE_ON_BLACK);
    want.cell(2, 24, SINGLE_H, WHITE_ON_BLACK);
    want.cell(3, 24, 0xBF, WHITE_ON_BLACK);
    want.cell(1, 25, SINGLE_V, WHITE_ON_BLACK);
    want.cell(3, 25, SINGLE_V, WHITE_ON_BLACK);

    scr_box('S', 'S', 1, 24, 3, 3, WHITE_ON_BLACK);

    EXPECT_EQ(scr_status, 0);
    EXPECT_TRUE(want.matches());
}

// --- scr_save and scr_restore -----------------------------------------------------

TEST_F(scr_test, save_then_restore_gives_back_the_rectangle_only) {
    // Kept from before the save, as the reference for both the saved bytes and the restored cells.
    std::vector<uint8_t> original = screen_bytes();
    uint8_t saved[8 * 4 * 2];
    scr_save(saved, 10, 5, 8, 4);
    // Row after row, glyph then attribute.
    EXPECT_EQ(saved[0], original[2 * (4 * 80 + 9)]);
    // Offsets into the screen count from 0, so row 5, column 10 is 4 * 80 + 9. The second saved
    // row starts at byte 16, eight cells of two bytes, and the last byte is the attribute of
    // column 17, row 8.
    EXPECT_EQ(saved[1], original[2 * (4 * 80 + 9) + 1]);
    EXPECT_EQ(saved[2 * 8], original[2 * (5 * 80 + 9)]);
    EXPECT_EQ(saved[sizeof saved - 1], original[2 * (7 * 80 + 16) + 1]);

    // Overwrites columns 5 to 24 and rows 3 to 12, a margin on each side of the saved rectangle,
    // so a restore that reaches too far would uncover itself against the drawn copy.
    scr_fill('X', 5, 3, 20, 10, WHITE_ON_RED);
    std::vector<uint8_t> drawn = screen_bytes();
    scr_restore(saved, 10, 5, 8, 4);

    EXPECT_FALSE(changed_outside(drawn, 10, 5, 8, 4)) << mem_pc_dump();
    for (int row = 5; row < 9; ++row) {
        for (int column = 10; column < 18; ++column) {
            int index = 2 * ((row - 1) * 80 + column - 1);
            ASSERT_EQ(video_mem[index], original[index]) << column << ", " << row;
            ASSERT_EQ(video_mem[index + 1], original[index + 1]) << column << ", " << row;
        }
    }
}

// The buffer holds cells but no position or size: the caller passes both again, and needs width *
// height * 2 bytes, here 8.
TEST_F(scr_test, restore_puts_the_cells_wherever_it_is_told) {
    scr_put_text("AB", 1, 1, WHITE_ON_RED);
    scr_put_text("CD", 1, 2, YELLOW_ON_BLUE);
    uint8_t saved[2 * 2 * 2];
    scr_save(saved, 1, 1, 2, 2);

    scr_restore(saved, 40, 20, 2, 2);

    EXPECT_TRUE(screen_rect_is(40, 20, {"AB", "CD"}, {"rr", "bb"},
                               {{'r', WHITE_ON_RED}, {'b', YELLOW_ON_BLUE}}));
}

// --- Cursor, clearing, keys and fill_text ----------------------------------------

TEST_F(scr_test, cursor_off_and_on_bring_back_the_shape_it_replaced) {
    bios_set_cursor_shape(CURSOR_UNDERLINE_TOP, CURSOR_UNDERLINE_BOTTOM);
    scr_cursor_off();
    EXPECT_FALSE(mem_pc_cursor_visible());
    scr_locate(30, 12);
    EXPECT_FALSE(mem_pc_cursor_visible()) << "placing the cursor does not show it";
    EXPECT_EQ(mem_pc_cursor_column(), 30);
    EXPECT_EQ(mem_pc_cursor_row(), 12);

    scr_cursor_on();
    EXPECT_TRUE(mem_pc_cursor_visible());
    EXPECT_EQ(cursor_shape_top, 6);
    EXPECT_EQ(cursor_shape_bottom, 7);
}

// The calls do not nest. The second one stores the shape that is current by then, the hidden one,
// over the underline saved by the first, so one scr_cursor_on cannot bring the cursor back.
TEST_F(scr_test, cursor_off_twice_remembers_the_hidden_shape) {
    bios_set_cursor_shape(CURSOR_UNDERLINE_TOP, CURSOR_UNDERLINE_BOTTOM);
    scr_cursor_off();
    scr_cursor_off();
    EXPECT_EQ(cursor_top, CURSOR_HIDDEN_TOP);
    EXPECT_EQ(cursor_bottom, CURSOR_HIDDEN_BOTTOM);
    scr_cursor_on();
    EXPECT_FALSE(mem_pc_cursor_visible());
}

// scr_cursor_on takes the shape from cursor_top and cursor_bottom when it is called, so a caller
// may replace the pair in between.
TEST_F(scr_test, cursor_on_sets_the_shape_a_caller_stored) {
    scr_cursor_off();
    cursor_top = 6;
    cursor_bottom = 7;
    scr_cursor_on();
    EXPECT_TRUE(mem_pc_cursor_visible());
    EXPECT_EQ(cursor_shape_top, 6);
}

TEST_F(scr_test, clear_blanks_every_cell_and_homes_the_cursor) {
    // Moves the cursor away from the corner first, so that finding it at column 1, row 1 shows the
    // clearing moved it.
    bios_set_cursor_pos(0, 10, 40);
    scr_clear(0, YELLOW_ON_BLUE);
    for (int index = 0; index < SCREEN_CELLS; ++index) {
        ASSERT_EQ(video_mem[2 * index], BLANK_CH) << "cell " << index;
        ASSERT_EQ(video_mem[2 * index + 1], YELLOW_ON_BLUE) << "cell " << index;
    }
    EXPECT_EQ(mem_pc_cursor_column(), 1);
    EXPECT_EQ(mem_pc_cursor_row(), 1);
}

// Discarding covers the keys typed ahead, including both bytes of an extended key, but not the
// scripted ones, which arrive later. That is why three flushes in a row can return successive
// scripted bytes.
TEST_F(scr_test, flush_key_discards_type_ahead_and_returns_the_next_key) {
    mem_pc_type_ahead({'a', 'b', 0, 0x3B});
    mem_pc_script({'x', 0x03, 0, 0x44});

    EXPECT_EQ(scr_flush_key(), 'x');
    EXPECT_EQ(scr_flush_key(), 0x03) << "Ctrl-C comes back like any key";
    // An extended key gives 0; its scan code waits for the next read.
    EXPECT_EQ(scr_flush_key(), 0);
    EXPECT_EQ(dos_read_key(), 0x44);
}

TEST_F(scr_test, fill_text_writes_count_characters_and_a_zero) {
    uint8_t buffer[16];
    // The filler marks bytes that were not written. A count of 0 still writes the closing zero,
    // and a count of 12 writes 13 bytes, so the buffer must hold one more than the count and byte
    // 13 keeps its mark.
    std::memset(buffer, 0xEE, sizeof buffer);
    fill_text(buffer, 0, ' ');
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xEE);

    fill_text(buffer, 12, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), std::string(12, ' '));
    EXPECT_EQ(buffer[13], 0xEE);
}

TEST_F(scr_test, drawing_without_the_retrace_wait_gives_the_same_cells) {
    snow_check = 1;
    scr_box('D', 'D', 5, 5, 30, 10, WHITE_ON_BLUE_BLINK);
    scr_fill(BLOCK_CH, 6, 6, 28, 8, BLUE_ON_BLUE);
    std::vector<uint8_t> with_wait = screen_bytes();
    // Restores the starting cells before the second drawing; otherwise the first result would
    // still be on the screen and the comparison would pass even if nothing were drawn.
    fill_screen_pattern();
    snow_check = 0;
    scr_box('D', 'D', 5, 5, 30, 10, WHITE_ON_BLUE_BLINK);
    scr_fill(BLOCK_CH, 6, 6, 28, 8, BLUE_ON_BLUE);
    EXPECT_EQ(screen_bytes(), with_wait);
}

} // namespace
