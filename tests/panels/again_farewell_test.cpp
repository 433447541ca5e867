/*
 * Draws the again prompt and the farewell panel directly, without the main loop, and compares
 * characters and colours with fixture rows. The screen is filled with a pattern first, so a stray
 * write shows up as a change and a missing one as leftover pattern. Both panels must leave the
 * keyboard alone: they may neither wait for a key nor take one from the type-ahead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main_flow/main_flow.h"
#include "panels/panels.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/panel_fixture.h"

namespace {

// The fixture is placed at column 16, row 16. Its third row is therefore screen row 18, and the
// question at offset 6 starts in column 22, where the main loop's test looks for it.
const std::vector<std::string> AGAIN_GLYPHS = {
    "                                                 ",
    "  ╔═══════════════════════════════════════════╗  ",
    "  ║   Do you want to shoot another Document   ║  ",
    "  ║       ENTER = Continue   ESC = Quit       ║  ",
    "  ╚═══════════════════════════════════════════╝  ",
    "                                                 ",
};
const std::vector<std::string> AGAIN_ATTRS = {
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
};
const std::vector<std::string> FAREWELL_GLYPHS = {
    "  ╒══ A Contribution of $ 5.00 ═══╕", "██│█will be very appreciated, send│",
    "██│█a check or money order to:████│", "██│█  VARNETT Shareware Desk██████│",
    "██│█  100 Example Lane████████████│", "██│█  Anytown, ZZ 00000███████████│",
    "██│█  Tel. (555) 555-0142█████████│", "██╘═══════════════════════════════╛",
    "█████████████████████████████████  ",
};
// The solid blocks marked 'r' are red on red and so look like empty panel. The shadow marked 's'
// lies two columns to the left and one row down, which leaves two black cells at the top left and
// two at the bottom right.
const std::vector<std::string> FAREWELL_ATTRS = {
    "kkRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR", "ssRrooooooooooooooooooooooooooooooR",
    "ssRroooooooooooooooooooooooooorrrrR", "ssRroooooooooooooooooooooooorrrrrrR",
    "ssRroooooooooooooooooorrrrrrrrrrrrR", "ssRrooooooooooooooooooorrrrrrrrrrrR",
    "ssRrooooooooooooooooooooorrrrrrrrrR", "ssRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "ssssssssssssssssssssssssssssssssskk",
};

using AgainPromptTest = PanelTest;

TEST_F(AgainPromptTest, CoversExactlyTheLowerSaveRectangle) {
    fill_screen_pattern();
    std::vector<uint8_t> before = screen_bytes();

    show_again_prompt();

    EXPECT_EQ(glyph_rows(16, 16, 49, 6), joined(AGAIN_GLYPHS));
    EXPECT_EQ(attr_rows(16, 16, 49, 6, {{'R', WHITE_ON_RED}}), joined(AGAIN_ATTRS));
    EXPECT_FALSE(changed_outside(before, LOWER_SAVE.column, LOWER_SAVE.row, LOWER_SAVE.width,
                                 LOWER_SAVE.height));
}

TEST_F(AgainPromptTest, RestoringLowerSaveRemovesItWhole) {
    fill_screen_pattern();
    std::vector<uint8_t> before = screen_bytes();
    // The save has to come before the prompt is drawn; afterwards it would store the prompt
    // itself.
    scr_save(lower_save, LOWER_SAVE);

    show_again_prompt();
    scr_restore(lower_save, LOWER_SAVE);

    EXPECT_EQ(screen_bytes(), before);
}

TEST_F(AgainPromptTest, ReadsNoKey) {
    int waits = 0;
    mem_pc_on_wait([&] { ++waits; });
    mem_pc_type_ahead({'x'});

    show_again_prompt();

    EXPECT_EQ(waits, 0);
    // The count also shows that the prompt does not flush the type-ahead; discarding early keys is
    // left to its caller.
    EXPECT_EQ(typeahead_count(), 1);
}

class FarewellTest : public PanelTest {
  protected:
    // The main screen as the user leaves it: something on every cell, and
    // the cursor hidden with the underline shape remembered.
    void SetUp() override {
        PanelTest::SetUp();
        fill_screen_pattern();
        bios_set_cursor_shape(CURSOR_UNDERLINE_TOP, CURSOR_UNDERLINE_BOTTOM);
        scr_cursor_off();
    }
};

TEST_F(FarewellTest, ShowsOnlyThePanelWithItsGreyShadowOnABlackScreen) {
    show_farewell();

    EXPECT_EQ(glyph_rows(19, 6, 35, 9), joined(FAREWELL_GLYPHS));
    EXPECT_EQ(attr_rows(19, 6, 35, 9,
                        {{'k', BLACK_ON_BLACK},
                         {'R', WHITE_ON_RED},
                         {'r', RED_ON_RED},
                         {'o', YELLOW_ON_RED},
                         {'s', GREY_ON_GREY}}),
              joined(FAREWELL_ATTRS));
    std::vector<uint8_t> black(SCREEN_BYTES);
    // The vector starts as zeros, and attribute 0 is black on black, so only the character bytes
    // need filling in. Comparing with this screen instead of the earlier one proves that the
    // pattern was cleared.
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) black[2 * cell] = BLANK_CH;
    EXPECT_FALSE(changed_outside(black, 19, 6, 35, 9));
}

TEST_F(FarewellTest, LeavesTheUnderlineCursorBelowThePanel) {
    show_farewell();

    EXPECT_TRUE(mem_pc_cursor_visible());
    EXPECT_EQ(cursor_shape_top, 6);
    EXPECT_EQ(cursor_shape_bottom, 7);
    EXPECT_EQ(mem_pc_cursor_column(), 39);
    // The panel takes nine rows from row 6, so it ends on row 14 and this is the first row beneath
    // it.
    EXPECT_EQ(mem_pc_cursor_row(), 15);
    // The last text staged: the sixteen blanks that put the cursor there.
    EXPECT_STREQ(reinterpret_cast<const char*>(status_text), "                ");
}

TEST_F(FarewellTest, ReadsNoKeyAndLeavesTypedKeysAlone) {
    int waits = 0;
    mem_pc_on_wait([&] { ++waits; });
    mem_pc_type_ahead({'x', ESC_CH});

    show_farewell();

    EXPECT_EQ(waits, 0);
    EXPECT_EQ(typeahead_count(), 2);
}

} // namespace
