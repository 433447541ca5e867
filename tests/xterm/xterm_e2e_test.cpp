// The real program in real terminals on a private X server (xterm, kitty,
// rxvt-unicode, mlterm, alacritty, Konsole, st, xfce4-terminal's VTE, foot
// in weston's window, and GNU screen inside xterm):
// keys typed as X key events, every screen read back as the pixels of the
// window and its colours compared with the CGA's, the terminal as it was
// after the run. With VARNETT_SCREENSHOT_DIR set, xterm's truecolor run also
// leaves the README's pictures there.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screen/scr.h"
#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/process.h"
#include "support/terminal_screen.h"
#include "xterm_session.h"

namespace {

const char* const BINARY = varnett_binary();

// The running test's name as a file name: Suite.Test_Param.
std::string test_file_name() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// A failed test leaves beside CTest's log what the window showed last, the
// bytes the program sent and what the terminal printed: a fault seen once
// under load can be read afterwards.
void keep_evidence_of_failure(const xterm_session* session) {
    if (session && testing::Test::HasFailure())
        session->keep_evidence(EVIDENCE_DIR, test_file_name());
}

// The same at the end of a test's scope, for a session the test holds.
class evidence_on_failure {
  public:
    explicit evidence_on_failure(const xterm_session* session) : session_(session) {}
    ~evidence_on_failure() { keep_evidence_of_failure(session_); }
    evidence_on_failure(const evidence_on_failure&) = delete;
    evidence_on_failure& operator=(const evidence_on_failure&) = delete;

  private:
    const xterm_session* session_;
};
// The size of a PC's text screen: 80x25 cells of 9x16 pixels. The 9x18
// bitmap font of xfonts-base comes nearest with its 9x18 cells, 720x450.
constexpr int PICTURE_WIDTH = 720;
constexpr int PICTURE_HEIGHT = 400;
constexpr const char* PC_SIZE_FONT = "-misc-fixed-medium-r-normal--18-120-100-100-c-90-iso10646-1";

// The CGA's colour for a PC colour number as the pixels show it.
rgb cga(int pc_colour) {
    int colour = cga_rgb(pc_colour);
    return {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
}

// How a cell is drawn: nothing on its background, a glyph in its foreground
// colour, or a solid block that is all foreground.
enum class cell_kind { blank, glyph, block };

struct sampled_cell {
    int col;
    int row;
    uint8_t attribute;
    cell_kind kind;
};

using sample_table = std::vector<sampled_cell>;

struct colour_run {
    const char* name;
    x_terminal terminal;
    const char* term; // what xterm names itself; the other terminals name themselves
    const char* colorterm;
    // Run just before the program, as by an earlier program: for kitty, its
    // keyboard protocol's event types, so that every key comes as a press
    // and a release.
    const char* before;
    // Truecolor should be exact. The colour cube's levels (0x5F, 0x87, 0xAF,
    // ...) lie up to 10 away from the CGA's 0x55 and 0xAA.
    int tolerance;
    // A glyph's ink: exact in xterm's bitmap font; kitty's antialiased font
    // covers no whole pixel in a thin glyph such as '.', Konsole's even less.
    int ink_tolerance;
    bool inside_screen; // the program runs inside GNU screen in the window
    // What keypad Enter sends to the shell after the run, the keypad's mode
    // as it was; empty: kitty's keyboard flags are asked instead.
    const char* keypad_enter_after;
    // xterm's font: empty for its default 6x13, or PC_SIZE_FONT, in which
    // the README's pictures are taken.
    const char* font;
    // The locale in the window: without UTF-8 the frames come in the DEC
    // line set and the blocks as blanks in their colour, the same cells.
    const char* locale = "C.UTF-8";
};

xterm_options options_for(const colour_run& run) {
    xterm_options options;
    options.terminal = run.terminal;
    options.term = run.term;
    options.colorterm = run.colorterm;
    options.before = run.before;
    options.inside_screen = run.inside_screen;
    options.font = run.font;
    options.locale = run.locale;
    return options;
}

void PrintTo(const colour_run& run, std::ostream* out) {
    *out << run.name;
}

// How far a sampled colour may lie from the CGA's, for backgrounds and for ink.
struct tolerances {
    int background;
    int ink;
};

testing::AssertionResult cell_shows(const cell_grid& grid, const sampled_cell& want,
                                    const tolerances& tolerance) {
    cell_look look = grid.look(want.col, want.row);
    rgb fg = cga(want.attribute & 0x0F);
    rgb bg = cga((want.attribute >> 4) & 0x07);
    rgb background = want.kind == cell_kind::block ? fg : bg;
    auto failure = [&](const char* what) {
        return testing::AssertionFailure()
               << "cell " << want.col << "," << want.row << ": " << what << " (background "
               << colour_name(look.background) << ", ink " << colour_name(look.ink) << " in "
               << look.ink_pixels << " of " << look.pixels << " pixels; expected "
               << colour_name(fg) << " on " << colour_name(bg) << ")";
    };
    if (!near_colour(look.background, background, tolerance.background))
        return failure("background");
    if (want.kind == cell_kind::glyph) {
        if (look.ink_pixels == 0) return failure("no glyph");
        if (!near_colour(look.ink, fg, tolerance.ink)) return failure("glyph colour");
    } else if (look.ink_pixels != 0) {
        return failure("not plain");
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult all_shown(const cell_grid& grid, const sample_table& cells,
                                   const tolerances& tolerance) {
    for (const sampled_cell& cell : cells) {
        auto shown = cell_shows(grid, cell, tolerance);
        if (!shown) return shown;
    }
    return testing::AssertionSuccess();
}

// The screens of a run, each by cells sampled from its panels.
const sample_table OPENING = {
    {1, 1, YELLOW_ON_BLUE, cell_kind::glyph},   // the frame's corner
    {5, 10, YELLOW_ON_BLUE, cell_kind::blank},  // the blue backdrop
    {8, 20, YELLOW_ON_BLUE, cell_kind::glyph},  // the key box
    {10, 21, YELLOW_ON_BLUE, cell_kind::glyph}, // "Press any key"
    {15, 2, BLUE_ON_GREY, cell_kind::glyph},
    {16, 3, GREY_ON_GREY, cell_kind::block},   // the solid interior
    {19, 3, BLUE_ON_GREY, cell_kind::glyph},   // "V A R N E T T"
    {13, 3, BLACK_ON_BLACK, cell_kind::block}, // the shadow
    {27, 8, BLUE_ON_GREY, cell_kind::glyph},
};
const sample_table FOUR_PANELS = {
    {9, 4, WHITE_ON_CYAN, cell_kind::glyph}, // " The Source Code "
    {7, 8, BLACK_ON_CYAN, cell_kind::glyph},
    {27, 10, WHITE_ON_MAGENTA, cell_kind::glyph}, // " SHAREWARE Concept "
    {25, 11, YELLOW_ON_MAGENTA, cell_kind::glyph},
    {45, 16, WHITE_ON_RED, cell_kind::glyph}, // " A Contribution of $ 5.00 "
    {43, 17, YELLOW_ON_RED, cell_kind::glyph},
    {39, 17, BLACK_ON_BLACK, cell_kind::block},
};
const sample_table FORM = {
    {1, 1, BLACK_ON_GREY, cell_kind::blank},  {6, 1, BLACK_ON_GREY, cell_kind::glyph}, // the date
    {19, 1, WHITE_ON_RED, cell_kind::glyph}, // " V A R N E T T"
    {1, 2, YELLOW_ON_BLUE, cell_kind::glyph}, {30, 20, YELLOW_ON_BLUE, cell_kind::blank},
    {23, 8, BLUE_ON_CYAN, cell_kind::glyph},  // "INPUT   File"
    {40, 9, BLUE_ON_CYAN, cell_kind::blank},  // between the fields
    {7, 25, BLACK_ON_GREY, cell_kind::glyph}, // the hint line
};
const sample_table HELP = {
    {14, 4, BLACK_ON_GREEN, cell_kind::blank},
    {26, 5, BLACK_ON_GREEN, cell_kind::glyph},   // "VARNETT Format"
    {20, 11, YELLOW_ON_GREEN, cell_kind::glyph}, // "INPUT File"
    {33, 11, BLACK_ON_GREEN, cell_kind::glyph},
    {32, 21, WHITE_ON_GREEN, cell_kind::glyph}, // "ESC = Main Menu"
};
const sample_table PROGRESS_BOX = {
    {24, 16, BLACK_ON_GREEN, cell_kind::blank},
    {26, 17, BLACK_ON_GREEN, cell_kind::glyph}, // the box's corner
    {29, 18, BLACK_ON_GREEN, cell_kind::glyph}, // "CONVERSION in progress"
    {38, 19, BLACK_ON_GREEN, cell_kind::glyph}, // the count's last digit
    {40, 19, BLACK_ON_GREEN, cell_kind::glyph}, // "lines"
};
const sample_table AGAIN_PROMPT = {
    {16, 16, WHITE_ON_RED, cell_kind::blank},
    {18, 18, WHITE_ON_RED, cell_kind::glyph}, // the frame
    {22, 18, WHITE_ON_RED, cell_kind::glyph}, // "Do you want to shoot..."
    {7, 25, BLACK_ON_GREY, cell_kind::glyph},
};
// Both fields left empty: the messages for both names on row 25.
const sample_table EMPTY_NAMES_MESSAGES = {
    {7, 25, BLACK_ON_GREY, cell_kind::blank}, // the hint is gone
    {12, 25, WHITE_ON_RED, cell_kind::blank}, // " INPUT File Can't be Open "
    {13, 25, WHITE_ON_RED, cell_kind::glyph},
    {42, 25, WHITE_ON_RED, cell_kind::blank}, // " OUTPUT File left in BLANKS "
    {43, 25, WHITE_ON_RED, cell_kind::glyph},
    {23, 8, BLUE_ON_CYAN, cell_kind::glyph}, // the form again
};
const sample_table FAREWELL = {
    {1, 1, BLACK_ON_BLACK, cell_kind::blank},
    {80, 25, BLACK_ON_BLACK, cell_kind::blank},
    {25, 6, WHITE_ON_RED, cell_kind::glyph}, // " A Contribution of $ 5.00 "
    {23, 7, YELLOW_ON_RED, cell_kind::glyph},
    {19, 7, GREY_ON_GREY, cell_kind::block}, // its shadow, grey here
};

// The input field's cells, columns 23 to 34 of row 9; the output field's
// start at 45.
constexpr int INPUT_COLUMN = 23;
constexpr int OUTPUT_COLUMN = 45;
constexpr int FIELD_ROW = 9;

// A field showing text: a glyph in each of the first cells, the rest blank.
// The cell under the cursor is left out, as xterm draws the cursor into it.
testing::AssertionResult field_shows(const cell_grid& grid, int column, int length,
                                     int cursor_column, const tolerances& tolerance) {
    for (int col = column; col < column + 12; ++col) {
        if (col == cursor_column) continue;
        cell_kind kind = col < column + length ? cell_kind::glyph : cell_kind::blank;
        auto shown = cell_shows(grid, {col, FIELD_ROW, WHITE_ON_BLACK, kind}, tolerance);
        if (!shown) return shown;
    }
    return testing::AssertionSuccess();
}

bool same_glyph(const cell_grid& grid, int col_a, int col_b) {
    return grid.look(col_a, FIELD_ROW).ink_mask == grid.look(col_b, FIELD_ROW).ink_mask;
}

bool far_from(const rgb& a, const rgb& b) {
    return !near_colour(a, b, 0x40);
}

// A cursor shows in a cell of plain background: the cell is mostly another
// colour (a block), or an ink far from the background covers at least a
// row of its pixels (an underline, a bar, a frame).
bool cursor_shows(const cell_look& look, const rgb& background, int cell_width) {
    if (far_from(look.background, background)) return true;
    return look.ink_pixels >= cell_width && far_from(look.ink, look.background);
}

// The cursor's colour: a block's, or an underline's or a bar's ink.
rgb cursor_colour(const cell_look& look, const rgb& background) {
    return far_from(look.background, background) ? look.background : look.ink;
}

bool same_look(const cell_look& a, const cell_look& b) {
    return near_colour(a.background, b.background, 8) && near_colour(a.ink, b.ink, 8) &&
           a.ink_mask == b.ink_mask;
}

std::string describe(const cell_look& look) {
    std::ostringstream text;
    text << "background " << colour_name(look.background) << ", ink " << colour_name(look.ink)
         << " in " << look.ink_pixels << " of " << look.pixels << " pixels";
    return text.str();
}

// The ink's shape, a row of the cell a line: '#' ink, '.' background.
std::string shape_of(const cell_look& look, int cell_width) {
    std::string rows;
    for (size_t i = 0; i < look.ink_mask.size(); ++i) {
        rows += look.ink_mask[i] ? '#' : '.';
        if ((i + 1) % static_cast<size_t>(cell_width) == 0) rows += '\n';
    }
    return rows;
}

class XtermE2E : public testing::TestWithParam<colour_run> {
  protected:
    std::unique_ptr<xterm_session> session;
    std::string picture_dir;

    void SetUp() override {
        xterm_options options = options_for(GetParam());
        std::string skip = xterm_session::skip_reason(options);
        if (!skip.empty()) GTEST_SKIP() << skip;
        const char* dir = std::getenv("VARNETT_SCREENSHOT_DIR");
        if (dir && *dir && std::string(GetParam().name) == "Truecolor") picture_dir = dir;
        session = std::make_unique<xterm_session>(BINARY, options);
        // kitty and alacritty draw with OpenGL: an X server without it gets no window.
        bool opengl = GetParam().terminal == x_terminal::kitty ||
                      GetParam().terminal == x_terminal::alacritty;
        if (opengl && !session->started() && session->failure() == XTERM_NO_WINDOW)
            GTEST_SKIP() << "skipped: " << x_terminal_program(GetParam().terminal)
                         << " opened no window on Xvfb (no OpenGL there?)";
        ASSERT_TRUE(session->started()) << session->failure();
    }

    void TearDown() override { keep_evidence_of_failure(session.get()); }

    tolerances tolerance() const { return {GetParam().tolerance, GetParam().ink_tolerance}; }

    // Waits for a screen, each of whose sampled cells shows its colours.
    testing::AssertionResult wait_for(const sample_table& cells) {
        if (session->wait_until(
                [&](const cell_grid& grid) { return bool(all_shown(grid, cells, tolerance())); }))
            return testing::AssertionSuccess();
        image shot;
        if (!session->screenshot(&shot)) return testing::AssertionFailure() << "no screenshot";
        cell_grid grid(shot);
        if (!grid.valid())
            return testing::AssertionFailure()
                   << "the window is " << shot.width << "x" << shot.height << ", not 80x25 cells";
        return all_shown(grid, cells, tolerance());
    }

    testing::AssertionResult
    screen_holds(const std::function<testing::AssertionResult(const cell_grid&)>& check) {
        if (session->wait_until([&](const cell_grid& grid) { return bool(check(grid)); }))
            return testing::AssertionSuccess();
        image shot;
        if (!session->screenshot(&shot)) return testing::AssertionFailure() << "no screenshot";
        return check(cell_grid(shot));
    }

    // The README's pictures are at least as large as a PC's screen.
    void picture(const char* name) {
        if (picture_dir.empty()) return;
        image shot;
        ASSERT_TRUE(session->screenshot(&shot));
        EXPECT_GE(shot.width, PICTURE_WIDTH) << "the pictures need the 9x18 font of xfonts-base";
        EXPECT_GE(shot.height, PICTURE_HEIGHT) << "the pictures need the 9x18 font of xfonts-base";
        EXPECT_TRUE(session->save_png(picture_dir + "/" + name)) << name;
    }
};

TEST_P(XtermE2E, AWholeRunWithRealKeysShowsEveryScreenInCgaColours) {
    held_pipe document(session->workdir() + "/letter.doc");
    ASSERT_TRUE(document.ready());

    // The opening: the intro panel, then all four panels, each waiting for a key.
    ASSERT_TRUE(wait_for(OPENING));
    picture("opening.png");
    session->key("space");
    ASSERT_TRUE(wait_for(FOUR_PANELS));
    session->key("space");
    ASSERT_TRUE(wait_for(FORM));
    EXPECT_TRUE(screen_holds([&](const cell_grid& grid) {
        return field_shows(grid, INPUT_COLUMN, 0, INPUT_COLUMN, tolerance());
    })) << "empty input field";
    // The terminal's own cursor, as it comes: most draw it black, on the
    // field's black.
    EXPECT_TRUE(screen_holds([&](const cell_grid& grid) {
        cell_look look = grid.look(INPUT_COLUMN, FIELD_ROW);
        if (cursor_shows(look, cga(0), grid.cell_width())) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the cell " << describe(look);
    })) << "the cursor in the first cell of the empty input field";

    // "/H" and keypad Enter: the help panel; ESC closes it and the "/H" goes.
    session->type("/h");
    session->key("KP_Enter");
    ASSERT_TRUE(wait_for(HELP)) << "keypad Enter is ENTER at the form";
    picture("help.png");
    ASSERT_TRUE(session->escape()) << "ESC closes the help panel";
    ASSERT_TRUE(wait_for(FORM));
    session->key("Delete");
    session->key("Delete");

    // The names, typed with word moves in between: "doc", to the first
    // cell, "letter." in front; keypad Enter to the output field.
    session->type("doc");
    session->key("ctrl+Left");
    session->type("letter.");
    EXPECT_TRUE(screen_holds([&](const cell_grid& grid) {
        auto shown = field_shows(grid, INPUT_COLUMN, 10, INPUT_COLUMN + 7, tolerance());
        if (!shown) return shown;
        if (!same_glyph(grid, 24, 27) || !same_glyph(grid, 25, 26) || same_glyph(grid, 23, 24) ||
            same_glyph(grid, 27, 28))
            return testing::AssertionFailure() << "the glyphs of LETTER.DOC";
        return testing::AssertionSuccess();
    }));
    session->key("KP_Enter");
    // "tx", to the first cell, "new.", behind the last word, "t": NEW.TXT.
    session->type("tx");
    session->key("ctrl+Left");
    session->type("new.");
    session->key("ctrl+Right");
    session->type("t");
    EXPECT_TRUE(screen_holds([&](const cell_grid& grid) {
        auto shown = field_shows(grid, OUTPUT_COLUMN, 7, OUTPUT_COLUMN + 7, tolerance());
        if (!shown) return shown;
        if (!same_glyph(grid, 49, 51) || same_glyph(grid, 45, 46) || same_glyph(grid, 49, 50))
            return testing::AssertionFailure() << "the glyphs of NEW.TXT";
        return testing::AssertionSuccess();
    }));
    picture("form.png");

    // Keypad Enter converts. The document comes in two parts: the box shows
    // the count of the first while the rest is still to come.
    session->key("KP_Enter");
    ASSERT_TRUE(wait_for(PROGRESS_BOX));
    std::string line = std::string(78, 'a') + "\r\n";
    std::string first_part;
    for (int i = 0; i < 25; ++i) first_part += line;
    ASSERT_TRUE(document.feed(first_part));
    sample_table count_of_two_digits = PROGRESS_BOX;
    count_of_two_digits.push_back({37, 19, BLACK_ON_GREEN, cell_kind::glyph});
    ASSERT_TRUE(wait_for(count_of_two_digits)) << "25 lines counted";
    picture("progress.png");
    ASSERT_TRUE(document.feed(line));
    document.close_writer();
    ASSERT_TRUE(wait_for(AGAIN_PROMPT));
    picture("again.png");
    EXPECT_EQ(read_file(session->workdir() + "/NEW.TXT").size(), 26u * 82);

    // Keypad Enter at the again prompt: a second cycle with empty fields;
    // "/Q" there ends the run with the farewell.
    session->key("KP_Enter");
    ASSERT_TRUE(wait_for(FORM)) << "keypad Enter is ENTER at the again prompt";
    EXPECT_TRUE(screen_holds([&](const cell_grid& grid) {
        return field_shows(grid, INPUT_COLUMN, 0, INPUT_COLUMN, tolerance());
    })) << "empty input field";
    // Both names left empty: row 25 says what is wrong with each, and the
    // input name is typed again from its empty field.
    session->key("KP_Enter");
    session->key("KP_Enter");
    ASSERT_TRUE(wait_for(EMPTY_NAMES_MESSAGES)) << "the messages for two empty names";
    EXPECT_TRUE(screen_holds([&](const cell_grid& grid) {
        return field_shows(grid, INPUT_COLUMN, 0, INPUT_COLUMN, tolerance());
    })) << "the input field empty again";
    picture("message.png");
    session->type("/q");
    session->key("KP_Enter");
    ASSERT_TRUE(wait_for(FAREWELL));
    picture("farewell.png");
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_EQ(session->stty_after(), session->stty_before()) << "the shell's modes as they were";
    if (*GetParam().keypad_enter_after == 0) {
        EXPECT_EQ(session->reply_after_exit("\x1b[?u"), "\x1b[?2u")
            << "kitty's keyboard flags as the earlier program left them";
    } else {
        EXPECT_EQ(session->bytes_of_key_after_exit("KP_Enter"), GetParam().keypad_enter_after)
            << "the keypad in its normal mode as it was";
    }
}

// xterm answers the colour question even as plain TERM=xterm, so the colours
// are exact; tmux's 256 colours are near them. urxvt and mlterm have the
// 256-colour palette; screen passes on the COLORTERM of xterm but has only
// that palette itself. alacritty sends keypad Enter as LF.
INSTANTIATE_TEST_SUITE_P(
    Terminals, XtermE2E,
    testing::Values(
        colour_run{"XtermPlainTerm", x_terminal::xterm, "xterm", "", "", 0, 0, false, "\r", ""},
        colour_run{"Truecolor", x_terminal::xterm, "xterm-256color", "truecolor", "", 0, 0, false,
                   "\r", PC_SIZE_FONT},
        colour_run{"KittyWithKeyReleases", x_terminal::kitty, "", "", "printf '\\033[>2u'", 12, 48,
                   false, "", ""},
        colour_run{"Urxvt", x_terminal::urxvt, "", "", "", 12, 48, false, "\r", ""},
        colour_run{"Mlterm", x_terminal::mlterm, "", "", "", 12, 48, false, "\r", ""},
        colour_run{"Alacritty", x_terminal::alacritty, "", "truecolor", "", 8, 48, false, "\n", ""},
        colour_run{"GnuScreenWithColortermInherited", x_terminal::xterm, "xterm-256color",
                   "truecolor", "", 12, 12, true, "\r", ""},
        colour_run{"XtermWithoutUtf8", x_terminal::xterm, "xterm", "", "", 0, 0, false, "\r", "",
                   "C"},
        colour_run{"UrxvtTruecolor", x_terminal::urxvt, "", "truecolor", "", 12, 48, false, "\r",
                   ""},
        colour_run{"MltermTruecolor", x_terminal::mlterm, "", "truecolor", "", 12, 48, false, "\r",
                   ""},
        colour_run{"St", x_terminal::st, "", "", "", 12, 48, false, "\r", ""},
        colour_run{"Xfce4TerminalVte", x_terminal::xfce4_terminal, "", "", "", 12, 48, false, "\r",
                   ""},
        colour_run{"FootInWeston", x_terminal::foot, "", "", "", 12, 48, false, "\r", ""},
        colour_run{"Konsole", x_terminal::konsole, "", "", "", 12, 72, false, "\r", ""}),
    [](const testing::TestParamInfo<colour_run>& run) { return std::string(run.param.name); });

// --- The keypad, the cursor and the shell's prompt -----------------------------------------

// Starts a terminal, or says why the test is skipped.
std::unique_ptr<xterm_session> start_terminal(const xterm_options& options, std::string* skip) {
    *skip = xterm_session::skip_reason(options);
    if (!skip->empty()) return nullptr;
    return std::make_unique<xterm_session>(BINARY, options);
}

// From the opening to the form, with the two keys its panels wait for.
testing::AssertionResult reach_form(const xterm_session& session, const tolerances& tolerance) {
    for (const sample_table* screen : {&OPENING, &FOUR_PANELS}) {
        if (!session.wait_until(
                [&](const cell_grid& g) { return bool(all_shown(g, *screen, tolerance)); }))
            return testing::AssertionFailure() << "an opening panel did not show";
        session.key("space");
    }
    if (!session.wait_until(
            [&](const cell_grid& g) { return bool(all_shown(g, FORM, tolerance)); }))
        return testing::AssertionFailure() << "the form did not show";
    return testing::AssertionSuccess();
}

class KeypadE2E : public testing::TestWithParam<x_terminal> {};

} // namespace

void PrintTo(x_terminal terminal, std::ostream* out) {
    *out << x_terminal_program(terminal);
}

namespace {

// The keypad's 4 with NumLock off is Left, with NumLock on a 4, in every
// terminal: the keypad stays in its normal mode. The input field gets "ac",
// Left, "b", then with NumLock on the same key: "ab4c". The output field gets
// "ab4c" from the main keys, to show that both are the same.
TEST_P(KeypadE2E, TheKeypadsCursorKeysWithNumLockOffAndItsDigitsWithNumLockOn) {
    xterm_options options;
    options.terminal = GetParam();
    std::string skip;
    auto session = start_terminal(options, &skip);
    if (!session) GTEST_SKIP() << skip;
    evidence_on_failure evidence(session.get());
    ASSERT_TRUE(session->started()) << session->failure();
    const tolerances tolerance{12, 48};
    ASSERT_TRUE(reach_form(*session, tolerance));
    session->type("ac");
    session->key("KP_Left");
    session->type("b");
    session->key("Num_Lock");
    session->key("KP_Left"); // the same key, now the keypad's 4
    session->key("Num_Lock");
    session->key("Tab");
    session->type("ab4c");
    EXPECT_TRUE(session->wait_until([&](const cell_grid& grid) {
        if (!field_shows(grid, INPUT_COLUMN, 4, -1, tolerance)) return false;
        for (int i = 0; i < 4; ++i)
            if (grid.look(INPUT_COLUMN + i, FIELD_ROW).ink_mask !=
                grid.look(OUTPUT_COLUMN + i, FIELD_ROW).ink_mask)
                return false;
        return true;
    })) << "the input field shows AB4C as the output field does";
    for (int i = 0; i < 4; ++i) session->key("BackSpace");
    session->type("/q");
    session->key("Return");
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeypadE2E,
                         testing::Values(x_terminal::xterm, x_terminal::urxvt, x_terminal::mlterm,
                                         x_terminal::st, x_terminal::xfce4_terminal,
                                         x_terminal::foot, x_terminal::konsole),
                         [](const testing::TestParamInfo<x_terminal>& terminal) {
                             std::string name = x_terminal_program(terminal.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Whether the cell shows an underline in the colour: its ink is that colour,
// across at least half a row of pixels in the lowest quarter of the cell and
// nowhere above it.
bool underline_shows(const cell_grid& grid, int col, int row, const rgb& colour) {
    cell_look look = grid.look(col, row);
    if (look.ink_pixels == 0 || !near_colour(look.ink, colour, 8)) return false;
    int width = grid.cell_width();
    int height = grid.cell_height();
    int low = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!look.ink_mask[static_cast<size_t>(y * width + x)]) continue;
            if (y < height - height / 4) return false;
            ++low;
        }
    return low >= width / 2;
}

// xterm's own cursor is black, invisible on the black of the fields: there
// the cursor takes the field's white, and afterwards the cursor's style and
// colour are what the terminal said before the run.
TEST(XtermCursorE2E, TheCursorShowsInTheFieldAndIsGivenBackAsItWas) {
    xterm_options options;
    options.term = "xterm";
    options.query_before = "\x1bP$q q\x1b\\\x1b]12;?\x1b\\";
    std::string skip;
    auto session = start_terminal(options, &skip);
    if (!session) GTEST_SKIP() << skip;
    evidence_on_failure evidence(session.get());
    ASSERT_TRUE(session->started()) << session->failure();
    const tolerances exact{0, 0};
    ASSERT_TRUE(reach_form(*session, exact));
    rgb white = cga(15);
    EXPECT_TRUE(session->wait_until([&](const cell_grid& grid) {
        return underline_shows(grid, INPUT_COLUMN, FIELD_ROW, white);
    })) << "a white underline under the first cell of the input field";
    session->type("/q");
    session->key("Return");
    ASSERT_TRUE(session->wait_for_exit());
    std::string before = session->reply_before();
    EXPECT_NE(before.find("$r"), std::string::npos) << "xterm reports its cursor style";
    EXPECT_NE(before.find("]12;rgb:"), std::string::npos) << "and its cursor colour";
    EXPECT_EQ(session->reply_after_exit(options.query_before), before)
        << "the cursor's style and colour after the run as before it";
}

// Konsole takes kitty's pop of the keyboard mode as "restore the cursor":
// sent to it, the shell's prompt would land on row 1, over the farewell.
// Konsole's window is not only its cells, so its screens are told by their
// colours: the opening's magenta panel, then the form's cyan without it.
TEST(KonsoleE2E, TheShellsPromptComesBelowTheFarewell) {
    xterm_options options;
    options.terminal = x_terminal::konsole;
    std::string skip;
    auto session = start_terminal(options, &skip);
    if (!session) GTEST_SKIP() << skip;
    evidence_on_failure evidence(session.get());
    ASSERT_TRUE(session->started()) << session->failure();
    constexpr int PANEL_PIXELS = 2000;
    auto showing = [](const image& shot, int pc_colour) {
        return pixels_near(shot, cga(pc_colour), 12) > PANEL_PIXELS;
    };
    ASSERT_TRUE(session->wait_for_image([&](const image& shot) { return showing(shot, 1); }))
        << "the opening's blue";
    session->key("space");
    ASSERT_TRUE(session->wait_for_image([&](const image& shot) { return showing(shot, 5); }))
        << "the shareware panel's magenta";
    session->key("space");
    ASSERT_TRUE(session->wait_for_image([&](const image& shot) {
        return !showing(shot, 5) && showing(shot, 3);
    })) << "the form's cyan, the panels gone";
    session->type("/q");
    session->key("Return");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(20)));
    EXPECT_EQ(session->exit_status(), 0);
    // The farewell leaves the cursor on row 22; the line break takes it to 23.
    EXPECT_EQ(session->reply_after_exit("\x1b[6n"), "\x1b[23;1R")
        << "the prompt's row, right below the farewell";
}

// --- The cursor where the user types, and the shell's own afterwards -----------------------

// What the user had before the run, as a shell's settings would set it: a
// steady bar in orange, neither the program's underline nor its white; then
// a prompt on a cleared screen, its cursor at column 3 of row 1.
constexpr const char* CUSTOM_CURSOR_AND_PROMPT =
    "printf '\\033[6 q\\033]12;#ff8000\\033\\\\'; printf '\\033[H\\033[2J$ '\n";
constexpr const char* PROMPT = "$ ";
constexpr int PROMPT_CURSOR_COLUMN = 3;
// The farewell leaves the cursor at the start of row 23.
constexpr int ROW_AFTER_EXIT = 23;
// GNU screen gives back the screen it found, its cursor on the row below
// the first prompt, where it says it is terminating.
constexpr int ROW_AFTER_SCREEN = 2;

struct cursor_run {
    const char* name;
    x_terminal terminal;
    const char* colorterm;
    // The program runs inside GNU screen, which turns the terminal's cursor
    // into a block on its way out, with the program or without it: there
    // the cursor's colour and steadiness are compared, not its shape.
    bool inside_screen = false;
};

void PrintTo(const cursor_run& run, std::ostream* out) {
    *out << run.name;
}

// The cell's look in each of a few screenshots over more than a second: a
// blinking cursor is off in at least one of them. A screenshot that could
// not be taken, on a busy machine, is taken again.
bool steady(const xterm_session& session, int col, int row, const cell_look& look) {
    int taken = 0;
    for (int tries = 0; taken < 6 && tries < 12; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        image shot;
        if (!session.screenshot(&shot)) continue;
        cell_grid grid(shot);
        if (!grid.valid()) continue;
        if (!same_look(grid.look(col, row), look)) return false;
        ++taken;
    }
    return taken == 6;
}

class CursorE2E : public testing::TestWithParam<cursor_run> {};

// In every terminal: the cursor shows in the empty input field, and after
// the run the shell's cursor behind its prompt looks as it did before the
// run: the same shape, colour and steadiness on the terminal's own
// background, whatever the program did with it in between.
TEST_P(CursorE2E, ShowsInTheFieldAndIsTheShellsOwnAgainAfterTheRun) {
    xterm_options options;
    options.terminal = GetParam().terminal;
    options.colorterm = GetParam().colorterm;
    options.inside_screen = GetParam().inside_screen;
    options.before = CUSTOM_CURSOR_AND_PROMPT;
    options.hold_before_program = true;
    std::string skip;
    auto session = start_terminal(options, &skip);
    if (!session) GTEST_SKIP() << skip;
    evidence_on_failure evidence(session.get());
    bool opengl =
        options.terminal == x_terminal::kitty || options.terminal == x_terminal::alacritty;
    if (opengl && !session->started() && session->failure() == XTERM_NO_WINDOW)
        GTEST_SKIP() << "skipped: " << x_terminal_program(options.terminal)
                     << " opened no window on Xvfb (no OpenGL there?)";
    ASSERT_TRUE(session->started()) << session->failure();

    // The shell's cursor before the run, behind its prompt.
    ASSERT_TRUE(session->wait_for_hold()) << "the shell did not come to the program";
    cell_look before;
    rgb default_background;
    ASSERT_TRUE(session->wait_until([&](const cell_grid& grid) {
        before = grid.look(PROMPT_CURSOR_COLUMN, 1);
        default_background = grid.look(40, 12).background;
        return cursor_shows(before, default_background, grid.cell_width());
    })) << "no cursor behind the prompt before the run: "
        << describe(before);
    bool steady_before = steady(*session, PROMPT_CURSOR_COLUMN, 1, before);
    session->run_program();

    const tolerances tolerance{12, 48};
    ASSERT_TRUE(reach_form(*session, tolerance));
    cell_look in_field;
    EXPECT_TRUE(session->wait_until(
        [&](const cell_grid& grid) {
            in_field = grid.look(INPUT_COLUMN, FIELD_ROW);
            return cursor_shows(in_field, cga(0), grid.cell_width()) &&
                   cell_shows(grid, {INPUT_COLUMN + 1, FIELD_ROW, WHITE_ON_BLACK, cell_kind::blank},
                              tolerance);
        },
        std::chrono::seconds(5)))
        << "no cursor in the first cell of the empty input field: " << describe(in_field);

    session->type("/q");
    session->key("Return");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(20)));
    session->print_prompt_after_exit(PROMPT);

    const int row = GetParam().inside_screen ? ROW_AFTER_SCREEN : ROW_AFTER_EXIT;
    cell_look after, beside;
    EXPECT_TRUE(session->wait_until(
        [&](const cell_grid& grid) {
            after = grid.look(PROMPT_CURSOR_COLUMN, row);
            beside = grid.look(PROMPT_CURSOR_COLUMN + 1, row);
            return cursor_shows(after, beside.background, grid.cell_width());
        },
        std::chrono::seconds(5)))
        << "no cursor behind the prompt after the run: " << describe(after) << "; the cell beside "
        << describe(beside);
    EXPECT_TRUE(near_colour(beside.background, default_background, 8))
        << "the prompt's row after the run in the terminal's own background "
        << colour_name(default_background) << ": " << describe(beside);
    if (GetParam().inside_screen) {
        EXPECT_TRUE(near_colour(cursor_colour(after, beside.background),
                                cursor_colour(before, default_background), 8))
            << "the cursor's colour after the run as before it; before: " << describe(before)
            << "; after: " << describe(after);
        if (steady_before) {
            EXPECT_TRUE(steady(*session, PROMPT_CURSOR_COLUMN, row, after))
                << "the cursor steady after the run, as before it";
        }
        return;
    }
    int cell_width = 0;
    EXPECT_TRUE(session->wait_until(
        [&](const cell_grid& grid) {
            after = grid.look(PROMPT_CURSOR_COLUMN, ROW_AFTER_EXIT);
            cell_width = grid.cell_width();
            return same_look(after, before);
        },
        std::chrono::seconds(5)))
        << "the cursor after the run as before it; before: " << describe(before) << "\n"
        << shape_of(before, cell_width) << "after: " << describe(after) << "\n"
        << shape_of(after, cell_width);
    if (steady_before) {
        EXPECT_TRUE(steady(*session, PROMPT_CURSOR_COLUMN, ROW_AFTER_EXIT, before))
            << "the cursor steady after the run, as before it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, CursorE2E,
    testing::Values(cursor_run{"Xterm", x_terminal::xterm, ""},
                    cursor_run{"XtermTruecolor", x_terminal::xterm, "truecolor"},
                    cursor_run{"GnuScreenInXterm", x_terminal::xterm, "", true},
                    cursor_run{"Kitty", x_terminal::kitty, ""},
                    cursor_run{"Urxvt", x_terminal::urxvt, ""},
                    cursor_run{"UrxvtTruecolor", x_terminal::urxvt, "truecolor"},
                    cursor_run{"Mlterm", x_terminal::mlterm, ""},
                    cursor_run{"MltermTruecolor", x_terminal::mlterm, "truecolor"},
                    cursor_run{"Alacritty", x_terminal::alacritty, "truecolor"},
                    cursor_run{"St", x_terminal::st, ""},
                    cursor_run{"Xfce4TerminalVte", x_terminal::xfce4_terminal, ""},
                    cursor_run{"FootInWeston", x_terminal::foot, ""},
                    cursor_run{"Konsole", x_terminal::konsole, ""}),
    [](const testing::TestParamInfo<cursor_run>& run) { return std::string(run.param.name); });

} // namespace
