/*
 * Checks show_help on a fake PC: what the panel draws while it waits for a key, which codes close
 * it and what the screen holds afterwards. HelpTest covers the screen with a pattern in place of
 * the form and keeps a copy in form, which the tests compare with the screen. Keys come from a
 * script that answers waits, or are typed ahead before the call. The panel is up only while
 * show_help runs, so tests that look at it do so in a callback given to mem_pc_on_wait before the
 * call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/panels.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/screen_fixture.h"

namespace {

// 21 rows of 53 cells, a blank margin round the frame included, laid out from column 14, row 3.
// Adding 14 to a cell index and 3 to a row index gives the screen position: "ESC = Main Menu" at
// cell 18 of row 18 is at column 32, row 21. If that line moves, help_is_up and the cursor check
// have to move with it.
const std::vector<std::string> HELP_GLYPHS = {
    "                                                     ",
    "   ┌─────────────────────────────────────────────┐   ",
    "   │        VARNETT Format                       │   ",
    "   │                Help Screen                  │   ",
    "   │  ─────────────────────────────────────────  │   ",
    "   │  You can type in Uppercase  or  Lowercase,  │   ",
    "   │  the program UPPERCASEs everything.         │   ",
    "   │                                             │   ",
    "   │  INPUT File   Type in INPUT file name, use  │   ",
    "   │               Backspace or Delete to  edit  │   ",
    "   │               this name, then press ENTER.  │   ",
    "   │  OUTPUT File  Type in OUTPUT file name,use  │   ",
    "   │               Backspace or Delete to  edit  │   ",
    "   │               then press ENTER.             │   ",
    "   │  Help         Type /H, then press ENTER to  │   ",
    "   │               get this screen.              │   ",
    "   │  Quit         Type /Q, then press ENTER.    │   ",
    "   │                                             │   ",
    "   │              ESC = Main Menu                │   ",
    "   └─────────────────────────────────────────────┘   ",
    "                                                     ",
};
// One letter for each cell of HELP_GLYPHS, so a changed label needs both tables changed. "INPUT
// File" takes 10 e's and "OUTPUT File" 11, the blank between the words included.
const std::vector<std::string> HELP_ATTRS = {
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGeeeeeeeeeeGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGeeeeeeeeeeeGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGeeeeGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGeeeeGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGwwwwwwwwwwwwwwwGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
    "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG",
};

std::string help_attrs(int column, int row, int width, int height) {
    return attr_rows(column, row, width, height,
                     {{'G', BLACK_ON_GREEN}, {'e', YELLOW_ON_GREEN}, {'w', WHITE_ON_GREEN}});
}

// Takes the panel's last text as the sign that it is up: 15 characters in columns 32 to 46, and
// the colour of the first of them. Mind the argument order: mem_pc_row_text takes the row first,
// mem_pc_attr the column.
bool help_is_up() {
    return mem_pc_row_text(21, 32, 46) == "ESC = Main Menu" &&
           mem_pc_attr(32, 21) == WHITE_ON_GREEN;
}

// The form's screen under the panel: every cell its own glyph and attribute,
// and the form's underline cursor visible.
class HelpTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        fill_screen_pattern();
        bios_set_cursor_shape(CURSOR_UNDERLINE_TOP, CURSOR_UNDERLINE_BOTTOM);
        // A position away from the one the panel leaves behind (column 47, row 21), so that the
        // cursor checks can tell the two apart.
        scr_locate(20, 12);
        // Copied after the pattern is drawn, because this is the picture that has to come back.
        form = screen_bytes();
    }
    std::vector<uint8_t> form;
};

TEST_F(HelpTest, WaitsWithThePanelDrawnOverTheFormAndTheCursorHidden) {
    std::string glyphs, attrs;
    // Both flags start at the failing value and both strings start empty, so the test cannot pass
    // if no wait takes place.
    bool outside_changed = true;
    bool cursor_shown = true;
    mem_pc_on_wait([&] {
        glyphs = glyph_rows(14, 3, 53, 21);
        attrs = help_attrs(14, 3, 53, 21);
        outside_changed = changed_outside(form, 14, 3, 53, 21);
        cursor_shown = mem_pc_cursor_visible();
    });
    mem_pc_script({ESC_CH});

    show_help();

    EXPECT_EQ(glyphs, joined(HELP_GLYPHS));
    EXPECT_EQ(attrs, joined(HELP_ATTRS));
    EXPECT_FALSE(outside_changed);
    EXPECT_FALSE(cursor_shown);
}

TEST_F(HelpTest, EscPutsBackEveryCellAndTheUnderlineCursor) {
    // The second round shows that the first left nothing behind that spoils another opening. In
    // each, the x is read and ignored before the ESC closes the panel.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        mem_pc_script({'x', ESC_CH});

        show_help();

        EXPECT_EQ(screen_bytes(), form);
        EXPECT_EQ(cursor_shape_top, 6);
        EXPECT_EQ(cursor_shape_bottom, 7);
        EXPECT_TRUE(mem_pc_cursor_visible());
        // Behind the panel's last text until the caller places it again.
        EXPECT_EQ(mem_pc_cursor_column(), 47);
        EXPECT_EQ(mem_pc_cursor_row(), 21);
    }
}

struct ignored_keys_case {
    const char* name;
    std::vector<uint8_t> codes;
    friend void PrintTo(const ignored_keys_case& c, std::ostream* out) { *out << c.name; }
};

class HelpIgnoredKeys : public HelpTest, public ::testing::WithParamInterface<ignored_keys_case> {};

// Each code is read at a wait of its own; the panel stays up through all of
// them and closes only on the ESC behind them.
TEST_P(HelpIgnoredKeys, LeaveThePanelUpUntilEsc) {
    int waits = 0;
    int waits_with_panel = 0;
    mem_pc_on_wait([&] {
        ++waits;
        if (help_is_up()) ++waits_with_panel;
    });
    // GetParam returns a const case, so the codes are copied before the ESC is added. The length
    // then gives the number of waits: ArrowUp is two codes, 0 and 0x48, and with the ESC that
    // makes three.
    std::vector<uint8_t> codes = GetParam().codes;
    codes.push_back(ESC_CH);
    mem_pc_script(codes);

    show_help();

    EXPECT_EQ(waits, static_cast<int>(codes.size()));
    EXPECT_EQ(waits_with_panel, waits);
    EXPECT_EQ(mem_pc_bells(), 0);
    EXPECT_EQ(screen_bytes(), form);
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpIgnoredKeys,
                         ::testing::Values(ignored_keys_case{"Letters", {'a', 'Z', 'q'}},
                                           ignored_keys_case{"Digits", {'0', '9'}},
                                           ignored_keys_case{"Enter", {ENTER_CH}},
                                           ignored_keys_case{"Backspace", {BACKSPACE_CH}},
                                           ignored_keys_case{"Tab", {TAB_CH}},
                                           ignored_keys_case{"ArrowUp", {0, 0x48}},
                                           ignored_keys_case{"F1", {0, 0x3B}},
                                           ignored_keys_case{"Delete", {0, 0x53}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct closing_case {
    const char* name;
    std::vector<uint8_t> typed_ahead;
    // Codes still queued after the panel has closed: of ESC, x and y it reads the first and leaves
    // 2.
    int left_after;
    friend void PrintTo(const closing_case& c, std::ostream* out) { *out << c.name; }
};

class HelpTypedAhead : public HelpTest, public ::testing::WithParamInterface<closing_case> {};

// Keys typed before the panel opened are read, not discarded: an ESC among
// them closes it without a wait, and what follows it stays for the form.
TEST_P(HelpTypedAhead, ClosesWithoutWaiting) {
    int waits = 0;
    mem_pc_on_wait([&] { ++waits; });
    mem_pc_type_ahead(GetParam().typed_ahead);

    show_help();

    EXPECT_EQ(waits, 0);
    EXPECT_EQ(typeahead_count(), GetParam().left_after);
    EXPECT_EQ(screen_bytes(), form);
}

// The panel judges each code by itself. In ScanCode27 the 0 is ignored and the 27 behind it closes
// the panel, although the two together form one extended key; both are read, so none is left.
INSTANTIATE_TEST_SUITE_P(Keys, HelpTypedAhead,
                         ::testing::Values(closing_case{"Esc", {ESC_CH}, 0},
                                           closing_case{
                                               "LettersThenEsc", {'a', ENTER_CH, ESC_CH}, 0},
                                           closing_case{"EscThenMore", {ESC_CH, 'x', 'y'}, 2},
                                           closing_case{"ScanCode27", {0, 27}, 0},
                                           closing_case{"ArrowThenEsc", {0, 0x4B, ESC_CH}, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HelpTest, CtrlCAtTheWaitEndsTheProgram) {
    // The a is ignored, so the Ctrl+C arrives at the second wait. It has to leave show_help as an
    // exception; a normal return reaches ADD_FAILURE instead.
    mem_pc_script({'a', 0x03});
    try {
        show_help();
        ADD_FAILURE() << "the panel closed";
    } catch (const mem_pc_program_ended& ended) {
        EXPECT_EQ(ended.why, pc_end::ctrl_c);
    }
}

} // namespace
