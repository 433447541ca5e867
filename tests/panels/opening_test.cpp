/*
 * Checks the opening: a backdrop with a key box, four overlapping panels and two key waits, after
 * which the contribution panel alone stays on the backdrop. The panel functions are first called
 * one at a time and compared with tables of glyphs and attributes. Then run_opening is run as a
 * whole, with its keys scripted or typed ahead. The first wait has just the intro panel up and the
 * second has all four, so what the screen shows in between is collected in a wait callback.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "main_flow/main_flow.h"
#include "panels/panels.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/screen_fixture.h"

namespace {

// The opening's attributes, one letter each.
std::string opening_attrs(int column, int row, int width, int height) {
    // The letters k, g, c, m and r stand for attributes with the same colour in front and behind.
    // They mark the solid blocks of shadows and interiors, while the remaining letters mark
    // frames, texts and the backdrop. A letter used in one of the tables below needs its entry
    // here.
    return attr_rows(column, row, width, height,
                     {{'Y', YELLOW_ON_BLUE},
                      {'k', BLACK_ON_BLACK},
                      {'b', BLUE_ON_GREY},
                      {'g', GREY_ON_GREY},
                      {'W', WHITE_ON_CYAN},
                      {'c', CYAN_ON_CYAN},
                      {'K', BLACK_ON_CYAN},
                      {'M', WHITE_ON_MAGENTA},
                      {'m', MAGENTA_ON_MAGENTA},
                      {'y', YELLOW_ON_MAGENTA},
                      {'R', WHITE_ON_RED},
                      {'r', RED_ON_RED},
                      {'o', YELLOW_ON_RED}});
}

// The whole screen, 25 rows of 80 cells, so an index plus one is the screen position. The key box
// fills rows 20 to 22 and its text starts at cell index 9, which puts it in columns 10 to 34 of
// row 21, the range the key wait test reads back.
const std::vector<std::string> BACKDROP_GLYPHS = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "║      ┌───────────────────────────┐                                           ║",
    "║      │ Press any key to continue │                                           ║",
    "║      └───────────────────────────┘                                           ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
// The backdrop has a single colour, so its frame and key box differ from the field by glyph alone.
// In the panel tables a Y therefore marks a cell where the backdrop shows through.
const std::vector<std::string> BACKDROP_ATTRS = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};
// 17 rows of 52 cells, with the shadow counted in. The frame is 50 by 16 and starts two cells in;
// the shadow has the same size but lies two columns further left and one row lower. That leaves
// two cells at the top left and two at the bottom right that the panel must not touch, shown here
// as blanks.
const std::vector<std::string> INTRO_GLYPHS = {
    "  ╒════════════════════════════════════════════════╕",
    "██│███V A R N E T T████████████████████████████████│",
    "██╞════════════════════════════════════════════════╡",
    "██│████To convert a Wordprocessor document to an  █│",
    "██│█ASCII file. The following Wordprocessors are  █│",
    "██│█supported:                                    █│",
    "██│███████████1.- WORDPERFECT██████████████████████│",
    "██│███████████2.- WORDSTAR█████████████████████████│",
    "██│███████████3.- Microsoft WORD███████████████████│",
    "██│████Several sample files  are included  to run██│",
    "██│█this program.  Try it with your Wordprocessor██│",
    "██│█and let me know.  DISPLAYWRITE  is one of the █│",
    "██│█WPs to be included in the next Version.  Some██│",
    "██│█people uses  LOTUS 123  as a WP,  at least my██│",
    "██│█boss does, I'll include that too.            ██│",
    "██╘════════════════════════════════════════════════╛",
    "██████████████████████████████████████████████████  ",
};
const std::vector<std::string> INTRO_ATTRS = {
    "YYbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "kkbgggbbbbbbbbbbbbbggggggggggggggggggggggggggggggggb",
    "kkbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "kkbggggbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbgb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbgb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbgb",
    "kkbgggggggggggbbbbbbbbbbbbbbbggggggggggggggggggggggb",
    "kkbgggggggggggbbbbbbbbbbbbgggggggggggggggggggggggggb",
    "kkbgggggggggggbbbbbbbbbbbbbbbbbbgggggggggggggggggggb",
    "kkbggggbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbggb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbggb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbgb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbggb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbggb",
    "kkbgbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbggb",
    "kkbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkYY",
};
// Nine rows of 35 cells, two to a source line, so read across before going down. The title is set
// into the top frame line from cell index 5, which is column 8 with the panel at column 3.
const std::vector<std::string> SOURCE_GLYPHS = {
    "  ╒══ The Source Code ════════════╕", "██│█In C++20 for Linux and Win32██│",
    "██│█by the VARNETT developers,████│", "██│█who let you freely use████████│",
    "██│█this code in your own█████████│", "██│█applications.█████████████████│",
    "██│███████████████████████████████│", "██╘═══════════════════════════════╛",
    "█████████████████████████████████  ",
};
// The K's follow the texts exactly: the first text has 28 characters and leaves two c's before the
// frame.
const std::vector<std::string> SOURCE_ATTRS = {
    "YYWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", "kkWcKKKKKKKKKKKKKKKKKKKKKKKKKKKKccW",
    "kkWcKKKKKKKKKKKKKKKKKKKKKKKKKKccccW", "kkWcKKKKKKKKKKKKKKKKKKKKKKccccccccW",
    "kkWcKKKKKKKKKKKKKKKKKKKKKcccccccccW", "kkWcKKKKKKKKKKKKKcccccccccccccccccW",
    "kkWcccccccccccccccccccccccccccccccW", "kkWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkYY",
};
// Same shape as the source panel. Texts start at cell index 4 and have 30 cells up to the frame;
// the two longest here are 29 characters and leave one block of the interior showing.
const std::vector<std::string> SHAREWARE_GLYPHS = {
    "  ╒══ SHAREWARE Concept ══════════╕", "██│█try this program first,  then█│",
    "██│█I'll send you the source code█│", "██│█and new versions of the ██████│",
    "██│█program, including more███████│", "██│█Wordprocessors.███████████████│",
    "██│███████████████████████████████│", "██╘═══════════════════════════════╛",
    "█████████████████████████████████  ",
};
const std::vector<std::string> SHAREWARE_ATTRS = {
    "YYMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", "kkMmyyyyyyyyyyyyyyyyyyyyyyyyyyyyymM",
    "kkMmyyyyyyyyyyyyyyyyyyyyyyyyyyyyymM", "kkMmyyyyyyyyyyyyyyyyyyyyyyyymmmmmmM",
    "kkMmyyyyyyyyyyyyyyyyyyyyyyymmmmmmmM", "kkMmyyyyyyyyyyyyyyymmmmmmmmmmmmmmmM",
    "kkMmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmM", "kkMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkYY",
};
// The last text, at row index 6, is CONTACT_LINES[3]. With the panel at row 16 it lands on screen
// row 22, where the key wait test looks for it.
const std::vector<std::string> CONTRIBUTION_GLYPHS = {
    "  ╒══ A Contribution of $ 5.00 ═══╕", "██│█will be very appreciated, send│",
    "██│█a check or money order to:████│", "██│█  VARNETT Shareware Desk██████│",
    "██│█  100 Example Lane████████████│", "██│█  Anytown, ZZ 00000███████████│",
    "██│█  Tel. (555) 555-0142█████████│", "██╘═══════════════════════════════╛",
    "█████████████████████████████████  ",
};
// The first text is 30 characters and ends right at the frame, so its row has no r on the right.
// One more character would run into the border.
const std::vector<std::string> CONTRIBUTION_ATTRS = {
    "YYRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR", "kkRrooooooooooooooooooooooooooooooR",
    "kkRroooooooooooooooooooooooooorrrrR", "kkRroooooooooooooooooooooooorrrrrrR",
    "kkRroooooooooooooooooorrrrrrrrrrrrR", "kkRrooooooooooooooooooorrrrrrrrrrrR",
    "kkRrooooooooooooooooooooorrrrrrrrrR", "kkRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkYY",
};

// Where each panel lies with its shadow, as its save buffer covers it.
struct panel_case {
    const char* name;
    void (*show)();
    int column, row, width, height;
    // Pointers, so copying a case does not copy its tables. They have to point at objects that
    // last for the whole run, as the namespace-level vectors above do.
    const std::vector<std::string>* glyphs;
    const std::vector<std::string>* attrs;
    friend void PrintTo(const panel_case& c, std::ostream* out) { *out << c.name; }
};

// The three small panels step 18 columns right and 6 rows down. At 35 by 9 cells each one overlaps
// the next by 17 columns and 3 rows. The contribution panel ends at row 16 + 9 - 1 = 24, just
// above the backdrop's bottom frame line.
const panel_case PANEL_CASES[] = {
    {"intro", show_intro_panel, 13, 2, 52, 17, &INTRO_GLYPHS, &INTRO_ATTRS},
    {"source", show_source_panel, 3, 4, 35, 9, &SOURCE_GLYPHS, &SOURCE_ATTRS},
    {"shareware", show_shareware_panel, 21, 10, 35, 9, &SHAREWARE_GLYPHS, &SHAREWARE_ATTRS},
    {"contribution", show_contribution_panel, 39, 16, 35, 9, &CONTRIBUTION_GLYPHS,
     &CONTRIBUTION_ATTRS},
};

class OpeningPanel : public PanelTest, public ::testing::WithParamInterface<panel_case> {};

TEST_P(OpeningPanel, DrawsFrameInteriorShadowAndTextsOnlyInItsRectangle) {
    const panel_case& p = GetParam();
    show_backdrop();
    // Taken after the backdrop and before the panel, so that changed_outside reports just the
    // panel's own writes. The backdrop is needed anyway, since the tables expect it in the two
    // open corners.
    std::vector<uint8_t> backdrop = screen_bytes();

    p.show();

    EXPECT_EQ(glyph_rows(p.column, p.row, p.width, p.height), joined(*p.glyphs));
    EXPECT_EQ(opening_attrs(p.column, p.row, p.width, p.height), joined(*p.attrs));
    EXPECT_FALSE(changed_outside(backdrop, p.column, p.row, p.width, p.height));
}

// The lambda makes the name field part of the test's name, so names must be unique in the list and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Panels, OpeningPanel, ::testing::ValuesIn(PANEL_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

using OpeningTest = PanelTest;

TEST_F(OpeningTest, BackdropCoversTheWholeScreenAndSetsPageZero) {
    // The pattern and page 3 give show_backdrop something to correct: a cell it skipped would keep
    // its pattern, and the page would stay at 3.
    fill_screen_pattern();
    active_page = 3;

    show_backdrop();

    EXPECT_EQ(active_page, 0);
    EXPECT_EQ(glyph_rows(1, 1, 80, 25), joined(BACKDROP_GLYPHS));
    EXPECT_EQ(opening_attrs(1, 1, 80, 25), joined(BACKDROP_ATTRS));
}

// The panels share one text buffer, and after a call it holds the last text of the panel just
// shown. A caller that still needs what is in status_text has to copy it before showing a panel.
TEST_F(OpeningTest, PanelTextsAreStagedInStatusText) {
    show_backdrop();
    show_contribution_panel();
    EXPECT_STREQ(reinterpret_cast<const char*>(status_text), CONTACT_LINES[3]);
    show_intro_panel();
    EXPECT_STREQ(reinterpret_cast<const char*>(status_text),
                 "boss does, I'll include that too.            ");
}

TEST_F(OpeningTest, EndsWithOnlyTheContributionPanelOnTheBackdrop) {
    show_backdrop();
    std::vector<uint8_t> backdrop = screen_bytes();
    pc_reset_state();
    mem_pc_type_ahead({'a', 'b'});

    run_opening();

    // The open corner matters here. While all four panels are up, columns 39 and 40 of row 16 lie
    // on the shareware panel, which reaches column 55 and row 18. At the end they must show the
    // backdrop again, so removing the lower panels has to clear them although the contribution
    // panel stays.
    EXPECT_EQ(glyph_rows(39, 16, 35, 9), joined(CONTRIBUTION_GLYPHS));
    EXPECT_EQ(opening_attrs(39, 16, 35, 9), joined(CONTRIBUTION_ATTRS));
    EXPECT_FALSE(changed_outside(backdrop, 39, 16, 35, 9));
    EXPECT_FALSE(mem_pc_cursor_visible());
    EXPECT_EQ(active_page, 0);
}

// The screen at each key wait: the intro panel alone at the first, all four
// panels overlapping at the second, the key box visible at both.
TEST_F(OpeningTest, KeyWaitsComeWithTheirPanelsDrawnAndTheCursorHidden) {
    std::vector<std::string> intro_at_wait;
    std::vector<bool> cursor_shown;
    std::vector<std::string> rows_at_second_wait;
    int waits = 0;
    mem_pc_on_wait([&] {
        ++waits;
        cursor_shown.push_back(mem_pc_cursor_visible());
        // The key box stays readable because the panels keep clear of it: the intro and shareware
        // panels end at row 18, the source panel at row 12, and the contribution panel starts at
        // column 39, to the right of the box.
        EXPECT_EQ(mem_pc_row_text(21, 10, 34), "Press any key to continue");
        if (waits == 1) {
            intro_at_wait.push_back(glyph_rows(13, 2, 52, 17));
            intro_at_wait.push_back(opening_attrs(13, 2, 52, 17));
        } else {
            // These places also show the drawing order. The SHAREWARE title in row 10, for
            // example, crosses the source panel, which reaches column 37 and row 12, so it would
            // be partly hidden if the source panel came later.
            rows_at_second_wait = {mem_pc_row_text(4, 8, 24), mem_pc_row_text(10, 26, 44),
                                   mem_pc_row_text(16, 44, 69), mem_pc_row_text(22, 43, 72)};
        }
    });
    mem_pc_script({'a', 'b'});

    run_opening();

    // An ASSERT, because the lines below index intro_at_wait, which stays empty if no wait came.
    ASSERT_EQ(waits, 2);
    EXPECT_EQ(intro_at_wait[0], joined(INTRO_GLYPHS));
    EXPECT_EQ(intro_at_wait[1], joined(INTRO_ATTRS));
    EXPECT_EQ(cursor_shown, (std::vector<bool>{false, false}));
    std::string contact = CONTACT_LINES[3];
    // Fills the contact line up to the 30 columns from 43 to 72 with the raw code of the solid
    // block. The subtraction is unsigned and would wrap for a longer line; the last test in this
    // group holds the lines to 30.
    contact += std::string(30 - contact.size(), '\xDB'); // the interior behind it
    EXPECT_EQ(rows_at_second_wait,
              (std::vector<std::string>{" The Source Code ", " SHAREWARE Concept ",
                                        " A Contribution of $ 5.00 ", contact}));
}

struct typed_ahead_case {
    const char* name;
    std::vector<uint8_t> keys;
    int keys_left;
    friend void PrintTo(const typed_ahead_case& c, std::ostream* out) { *out << c.name; }
};

class OpeningTypeAhead : public PanelTest,
                         public ::testing::WithParamInterface<typed_ahead_case> {};

// Keys already typed end the waits without waiting: each wait reads one code.
TEST_P(OpeningTypeAhead, EndsTheWaitsWithoutBlocking) {
    int waits = 0;
    mem_pc_on_wait([&] { ++waits; });
    mem_pc_type_ahead(GetParam().keys);

    run_opening();

    EXPECT_EQ(waits, 0);
    EXPECT_EQ(typeahead_count(), GetParam().keys_left);
}

// Each wait takes one code, not one key. The 0 of an extended key ends the first wait and its scan
// code the second, so a single F1 passes both. A 0x03 that follows a 0 counts as a scan code and
// does not end the program. With three letters typed, two are read and 1 is left.
INSTANTIATE_TEST_SUITE_P(
    Keys, OpeningTypeAhead,
    ::testing::Values(typed_ahead_case{"TwoLetters", {'a', 'b'}, 0},
                      typed_ahead_case{"ExtendedKeyEndsBothWaits", {0, 0x3B}, 0},
                      typed_ahead_case{"EnterThenEsc", {ENTER_CH, ESC_CH}, 0},
                      typed_ahead_case{"ScanCodeThreeIsNoCtrlC", {0, 0x03}, 0},
                      typed_ahead_case{"ThirdKeyStaysForLater", {'a', 'b', 'c'}, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(OpeningTest, SecondKeyTypedAtTheFirstWaitEndsTheSecondWaitAtOnce) {
    int waits = 0;
    mem_pc_on_wait([&] {
        // The b arrives while the first wait is still open and the script's a answers that wait.
        // It must survive until the second wait, which then finds it queued and does not block, so
        // the count stays at 1.
        if (++waits == 1) mem_pc_arrive({'b'});
    });
    mem_pc_script({'a'});

    run_opening();

    EXPECT_EQ(waits, 1);
    EXPECT_EQ(typeahead_count(), 0);
}

TEST_F(OpeningTest, CtrlCAtAKeyWaitEndsTheProgram) {
    for (int at_wait = 1; at_wait <= 2; ++at_wait) {
        SCOPED_TRACE(at_wait);
        // Starts each round afresh, since the exception of the round before left run_opening
        // halfway through.
        SetUp();
        // For the second wait the a ends the first one, and the Ctrl+C behind it is what the
        // second reads.
        if (at_wait == 1)
            mem_pc_script({0x03});
        else
            mem_pc_type_ahead({'a', 0x03});
        try {
            run_opening();
            ADD_FAILURE() << "the opening ran to its end";
        } catch (const mem_pc_program_ended& ended) {
            EXPECT_EQ(ended.why, pc_end::ctrl_c);
        }
    }
}

TEST_F(OpeningTest, ContactLinesBeginWithTwoBlanksAndFitThePanel) {
    for (const char* line : CONTACT_LINES) {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::strncmp(line, "  ", 2), 0);
        EXPECT_GT(std::strlen(line), 2u);
        // The panel starts at column 39, so its right frame line is at 39 + 34 = 73 and a 31st
        // character would overwrite it.
        EXPECT_LE(std::strlen(line), 30u); // columns 43 to 72
    }
}

} // namespace
