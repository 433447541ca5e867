// What the real terminal shows is what the program drew, cell by cell: the
// glyph, the foreground and background colour and the blink of every cell,
// and the cursor's place and visibility. A whole run is played on the
// in-memory PC and the same keys are then typed into the real program in
// tmux; every screen the in-memory run waited on must appear in tmux exactly.
// A chart program on the same terminal device shows all 256 glyphs and all
// thirty colour constants, read back in both colour modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "screen/platform/pc.h"
#include "screen/scr.h"
#include "support/colour_constants.h"
#include "support/cp437_codepoint.h"
#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/mem_run.h"
#include "support/terminal_screen.h"
#include "support/tmux.h"
#include "tests/e2e/glyph_chart/chart_layout.h"

namespace {

namespace fs = std::filesystem;

const char* const BINARY = varnett_binary();
constexpr const char* CHART_BINARY = GLYPH_CHART_BINARY;
// Generous for a loaded machine, and longer still under a wrapper such as valgrind.
std::chrono::milliseconds screen_deadline() {
    return std::chrono::seconds(30) * e2e_slowdown();
}

// --- What a cell should look like in the terminal ---------------------------------------------

std::string utf8_of(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Byte 0x00 and the blank both show as a blank; 0xFF is the no-break space,
// which tmux keeps and gives back as U+00A0.
expected_cell expected_for(uint8_t glyph, uint8_t attribute, colour_mode mode) {
    return expected_pc_cell(utf8_of(cp437_codepoint(glyph)), attribute, mode);
}

// --- Comparing a screen with the terminal --------------------------------------------------------

// The banner's date and time come from the clock, which the in-memory run
// fakes: their glyphs are checked for their form instead (their colours are
// compared as every other cell's).
constexpr int DATE_COL0 = 5, DATE_WIDTH = 10;
constexpr int TIME_COL0 = 65, TIME_WIDTH = 8;

bool is_clock_cell(int col0, int row0) {
    return row0 == 0 && ((col0 >= DATE_COL0 && col0 < DATE_COL0 + DATE_WIDTH) ||
                         (col0 >= TIME_COL0 && col0 < TIME_COL0 + TIME_WIDTH));
}

struct comparison {
    bool mask_clock = false;
    colour_mode mode = colour_mode::sixteen;
    int window_width = 80;
    int window_height = 25;
    // The rows from this one down in the terminal's own colours, as the
    // program leaves them below the shell's prompt; -1 for none.
    int erased_from_row0 = -1;
};

using grid = screen_cells;

// The screen memory as the terminal should show it, cell by cell: the glyph
// (but for the clock's, when masked), both colours, blink and no bold.
// Outside the 80x25 cells a larger window is black blanks, as a PC
// monitor's border is.
expected_screen terminal_view(const shown_screen& want, const comparison& how) {
    expected_screen view(how.mode, how.window_width, how.window_height);
    for (int row0 = 0; row0 < how.window_height; ++row0)
        for (int col0 = 0; col0 < how.window_width; ++col0) {
            expected_cell& cell = view.at(col0 + 1, row0 + 1);
            if (how.erased_from_row0 >= 0 && row0 >= how.erased_from_row0) {
                cell = expected_cell{
                    " ", TMUX_DEFAULT_COLOUR, TMUX_DEFAULT_COLOUR, false, false, true, true, true,
                    true};
            } else if (row0 < SCREEN_ROWS && col0 < SCREEN_COLS) {
                cell = expected_for(want.glyph(col0, row0), want.attribute(col0, row0), how.mode);
                if (how.mask_clock && is_clock_cell(col0, row0)) cell.check_glyph = false;
            } else {
                cell = expected_pc_cell(" ", 0x00, how.mode);
            }
        }
    view.cursor = tmux_cursor{want.cursor_col0, want.cursor_row0, want.cursor_visible};
    return view;
}

// Polls the terminal until it shows the screen; at the deadline, every
// differing cell and the captured screen.
::testing::AssertionResult terminal_shows(const tmux_session& session, const shown_screen& want,
                                          const comparison& how, const std::string& moment) {
    ::testing::AssertionResult shown =
        wait_for_screen(session, terminal_view(want, how), screen_deadline());
    if (shown) return shown;
    return ::testing::AssertionFailure() << moment << ": " << shown.message() << "\n"
                                         << session.dump();
}

std::string row_glyphs(const grid& cells, int row0, int col0, int width) {
    std::string text;
    for (int c = col0; c < col0 + width; ++c)
        text += cells[static_cast<size_t>(row0)][static_cast<size_t>(c)].glyph;
    return text;
}

// The banner's date as month/day/year and its time as hours:minutes:seconds,
// each number right-aligned in its two columns.
const std::regex DATE_FORM(R"(( [1-9]|1[0-2])/( [1-9]|[12][0-9]|3[01])/[0-9]{4})");
const std::regex TIME_FORM(R"(( [0-9]|1[0-9]|2[0-3]):( [0-9]|[1-5][0-9]):( [0-9]|[1-5][0-9]))");

std::string screen_glyphs(const shown_screen& s, int row0, int col0, int width) {
    std::string text;
    for (int c = col0; c < col0 + width; ++c) text += static_cast<char>(s.glyph(c, row0));
    return text;
}

// --- The key script --------------------------------------------------------------------

// One key as the user types it: how tmux is told to send it, and the codes
// it puts into the PC's type-ahead.
struct script_key {
    std::string tmux_name; // empty: the text is sent literally
    std::string text;
    key_arrival codes;
};

script_key named(const std::string& tmux_name, key_arrival codes) {
    return {tmux_name, "", std::move(codes)};
}

void add_typed(std::vector<script_key>* keys, const std::string& text) {
    for (char c : text) keys->push_back({"", std::string(1, c), {static_cast<uint8_t>(c)}});
}

const script_key ENTER = named("Enter", {ENTER_CH});
const script_key ESCAPE = named("Escape", {ESC_CH});
const script_key SPACE = named("Space", {' '});
const script_key BACKSPACE = named("BSpace", {BACKSPACE_CH});
const script_key LEFT = named("Left", {0x00, 0x4B});
const script_key RIGHT = named("Right", {0x00, 0x4D});
const script_key CTRL_LEFT = named("C-Left", {0x00, 0x73});
const script_key CTRL_RIGHT = named("C-Right", {0x00, 0x74});
const script_key DELETE = named("DC", {0x00, 0x53});

void send(tmux_session& session, const script_key& key) {
    if (key.tmux_name == "Escape")
        session.send_escape(); // waits out the program's wait after a lone ESC
    else if (!key.tmux_name.empty())
        session.send_key(key.tmux_name);
    else
        session.send_text(key.text);
}

std::string key_label(const script_key& key) {
    return key.tmux_name.empty() ? "'" + key.text + "'" : key.tmux_name;
}

// A whole run: both key waits of the opening, a name rejected with both
// messages, the help panel and the form after it, a conversion of a real
// file with edits on the way and its again prompt, the second cycle's form,
// and /Q to the farewell.
std::vector<script_key> whole_run_script() {
    std::vector<script_key> keys = {SPACE, SPACE};
    add_typed(&keys, "nosuch");
    keys.push_back(ENTER);
    keys.push_back(ENTER); // the output left blank
    add_typed(&keys, "/h");
    keys.push_back(ENTER);
    keys.push_back(ESCAPE);
    // The form keeps "/H" in the field, the cursor on its first character.
    keys.push_back(DELETE);
    keys.push_back(DELETE);
    add_typed(&keys, "doc.wpx");
    keys.push_back(BACKSPACE);
    keys.push_back(LEFT);
    keys.push_back(RIGHT);
    keys.push_back(CTRL_LEFT);
    keys.push_back(CTRL_RIGHT);
    keys.push_back(ENTER);
    add_typed(&keys, "out.txt");
    keys.push_back(ENTER);
    keys.push_back(ENTER); // another document
    add_typed(&keys, "/q");
    keys.push_back(ENTER);
    return keys;
}

const std::string FORM_HINT = "Type INPUT File and push ENTER";

// Texts that mark the screens the script is meant to reach, in order; a
// screen with several texts shows them all at once.
const std::vector<std::vector<std::string>> LANDMARKS = {
    {INTRO_KEY_TEXT, "V A R N E T T"},
    {INTRO_KEY_TEXT, CONTRIBUTION_TEXT},
    {"INPUT File Can't be Open", "OUTPUT File left in BLANKS"},
    {HELP_TITLE_TEXT, HELP_CLOSE_TEXT},
    {AGAIN_PROMPT_TEXT},
    {FORM_HINT},
};

bool screen_shows(const shown_screen& s, const std::string& text) {
    for (int row0 = 0; row0 < SCREEN_ROWS; ++row0)
        if (screen_glyphs(s, row0, 0, SCREEN_COLS).find(text) != std::string::npos) return true;
    return false;
}

// The index of the first wait from `from` on that shows every text, or -1.
int wait_showing(const mem_run_result& run, size_t from, const std::vector<std::string>& texts) {
    for (size_t i = from; i < run.waits.size(); ++i) {
        bool all = true;
        for (const auto& text : texts) all = all && screen_shows(run.waits[i], text);
        if (all) return static_cast<int>(i);
    }
    return -1;
}

const char DOCUMENT_NAME[] = "doc.wp";
const char DOCUMENT[] = "A small document\r\nof two lines\r\n";
const char OUTPUT_NAME[] = "OUT.TXT";

void write_document(const std::string& folder) {
    write_file(folder + "/" + DOCUMENT_NAME, DOCUMENT);
}

// A folder of the test's own for the in-memory run.
class scratch_folder {
  public:
    scratch_folder() {
        char pattern[] = "/tmp/varnett-fidelity-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~scratch_folder() {
        if (!path_.empty()) fs::remove_all(path_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// --- A whole run, in both colour modes and two window sizes -----------------------------------

struct run_setup {
    const char* name;
    colour_mode mode;
    int width;
    int height;
};

void PrintTo(const run_setup& setup, std::ostream* out) {
    *out << setup.name << " " << setup.width << "x" << setup.height;
}

class WholeRunFidelityE2E : public e2e_test, public ::testing::WithParamInterface<run_setup> {};

TEST_P(WholeRunFidelityE2E, EveryScreenOfTheRunShowsInTheTerminalAsDrawn) {
    const run_setup& setup = GetParam();
    std::vector<script_key> keys = whole_run_script();
    std::vector<key_arrival> arrivals;
    for (const auto& key : keys) arrivals.push_back(key.codes);

    scratch_folder folder;
    ASSERT_FALSE(folder.path().empty());
    write_document(folder.path());
    mem_run_result expected = mem_run(arrivals, folder.path());
    ASSERT_TRUE(expected.ended) << "the script ends the run";
    ASSERT_EQ(expected.waits.size(), keys.size());
    // Each key changes the screen, so seeing the next screen in the terminal
    // means the program took the key and waits again.
    for (size_t i = 1; i < expected.waits.size(); ++i)
        ASSERT_FALSE(expected.waits[i] == expected.waits[i - 1])
            << "key " << i - 1 << " " << key_label(keys[i - 1]) << " leaves the screen as it was";
    size_t from = 0;
    for (const auto& texts : LANDMARKS) {
        int at = wait_showing(expected, from, texts);
        ASSERT_GE(at, 0) << "the script never reaches the screen with '" << texts[0] << "'";
        from = static_cast<size_t>(at) + 1;
    }
    // The banner of the in-memory run holds the fake clock in the same form.
    const size_t first_form = static_cast<size_t>(wait_showing(expected, 0, {FORM_HINT}));
    EXPECT_TRUE(std::regex_match(
        screen_glyphs(expected.waits[first_form], 0, DATE_COL0, DATE_WIDTH), DATE_FORM));
    EXPECT_TRUE(std::regex_match(
        screen_glyphs(expected.waits[first_form], 0, TIME_COL0, TIME_WIDTH), TIME_FORM));

    tmux_options options;
    options.width = setup.width;
    options.height = setup.height;
    if (setup.mode == colour_mode::truecolor) options.colorterm = "truecolor";
    session = std::make_unique<tmux_session>(BINARY, options);
    ASSERT_TRUE(session->started()) << "tmux did not start";
    write_document(session->workdir());

    comparison how;
    how.mask_clock = true;
    how.mode = setup.mode;
    how.window_width = setup.width;
    how.window_height = setup.height;
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(
            terminal_shows(*session, expected.waits[i], how,
                           "key wait " + std::to_string(i) + ", before " + key_label(keys[i])));
        if (i == first_form) {
            // The first screen with the banner: the real clock's date and time.
            grid cells = session->cells();
            EXPECT_TRUE(std::regex_match(row_glyphs(cells, 0, DATE_COL0, DATE_WIDTH), DATE_FORM))
                << "date '" << row_glyphs(cells, 0, DATE_COL0, DATE_WIDTH) << "'";
            EXPECT_TRUE(std::regex_match(row_glyphs(cells, 0, TIME_COL0, TIME_WIDTH), TIME_FORM))
                << "time '" << row_glyphs(cells, 0, TIME_COL0, TIME_WIDTH) << "'";
        }
        send(*session, keys[i]);
    }

    // The farewell stays two seconds, the last screen of the clock's pauses.
    ASSERT_FALSE(expected.pauses.empty());
    const paused_screen& farewell = expected.pauses.back();
    ASSERT_EQ(farewell.arrivals_before, static_cast<int>(keys.size()));
    EXPECT_TRUE(terminal_shows(*session, farewell.screen, how, "the farewell"));

    ASSERT_TRUE(session->wait_for_exit(screen_deadline())) << "the program did not end";
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_EQ(session->stty_after(), session->stty_before());
    // The program's one line break takes the cursor from where the run left
    // it to the start of the next row; the screen stays as it was above it,
    // and from there down the terminal's own colours show its cursor.
    ASSERT_EQ(expected.line_breaks, 1);
    ASSERT_TRUE(expected.last.cursor_visible);
    shown_screen after_exit = expected.last;
    after_exit.cursor_col0 = 0;
    after_exit.cursor_row0 = expected.last.cursor_row0 + 1;
    comparison at_exit = how;
    at_exit.erased_from_row0 = after_exit.cursor_row0;
    EXPECT_TRUE(terminal_shows(*session, after_exit, at_exit, "after the program ended"));

    // Both runs converted the same document into the same records.
    std::string mem_output = read_file(folder.path() + "/" + OUTPUT_NAME);
    EXPECT_FALSE(mem_output.empty());
    EXPECT_EQ(read_file(session->workdir() + "/" + OUTPUT_NAME), mem_output);
}

INSTANTIATE_TEST_SUITE_P(
    ColourModes, WholeRunFidelityE2E,
    ::testing::Values(run_setup{"SixteenColours", colour_mode::sixteen, 80, 25},
                      run_setup{"TruecolorInALargerWindow", colour_mode::truecolor, 100, 30}),
    [](const auto& test) { return std::string(test.param.name); });

// --- All 256 glyphs and all thirty colour constants -------------------------------------------

// The chart as its program draws it, cell by cell from its layout.
shown_screen chart_screen() {
    shown_screen s;
    s.cells.assign(SCREEN_BYTES, 0);
    auto put = [&](int column, int row, uint8_t glyph, uint8_t attribute) {
        size_t cell = static_cast<size_t>((row - 1) * SCREEN_COLS + column - 1);
        s.cells[2 * cell] = glyph;
        s.cells[2 * cell + 1] = attribute;
    };
    for (int byte = 0; byte < 256; ++byte)
        put(glyph_chart::glyph_column(byte), glyph_chart::glyph_row(byte),
            static_cast<uint8_t>(byte), glyph_chart::GLYPH_ATTRIBUTE);
    for (int i = 0; i < 30; ++i)
        for (int cell = 0; cell < glyph_chart::SAMPLE_CELLS; ++cell)
            put(glyph_chart::sample_column(i) + cell, glyph_chart::sample_row(i),
                glyph_chart::SAMPLE_GLYPHS[cell], COLOUR_CONSTANTS[i]);
    s.cursor_col0 = glyph_chart::CURSOR_COLUMN - 1;
    s.cursor_row0 = glyph_chart::CURSOR_ROW - 1;
    s.cursor_visible = true;
    return s;
}

class GlyphChartE2E : public e2e_test, public ::testing::WithParamInterface<colour_mode> {};

TEST_P(GlyphChartE2E, EveryGlyphAndColourConstantShowsAsDrawn) {
    tmux_options options;
    if (GetParam() == colour_mode::truecolor) options.colorterm = "truecolor";
    session = std::make_unique<tmux_session>(CHART_BINARY, options);
    ASSERT_TRUE(session->started()) << "tmux did not start";
    comparison how;
    how.mode = GetParam();
    ASSERT_TRUE(terminal_shows(*session, chart_screen(), how, "the chart"));

    // The same, one item at a time, so that a failure names the glyph or the
    // constant.
    grid cells = session->cells();
    for (int byte = 0; byte < 256; ++byte) {
        const tmux_cell& got = cells[static_cast<size_t>(glyph_chart::glyph_row(byte) - 1)]
                                    [static_cast<size_t>(glyph_chart::glyph_column(byte) - 1)];
        EXPECT_EQ(got.glyph, utf8_of(cp437_codepoint(static_cast<uint8_t>(byte))))
            << "glyph 0x" << std::hex << byte;
    }
    for (int i = 0; i < 30; ++i) {
        uint8_t attribute = COLOUR_CONSTANTS[i];
        expected_cell e = expected_for(' ', attribute, GetParam());
        for (int cell = 0; cell < glyph_chart::SAMPLE_CELLS; ++cell) {
            const tmux_cell& got =
                cells[static_cast<size_t>(glyph_chart::sample_row(i) - 1)]
                     [static_cast<size_t>(glyph_chart::sample_column(i) - 1 + cell)];
            EXPECT_EQ(got.fg, e.fg) << "constant " << i << " 0x" << std::hex << int{attribute};
            EXPECT_EQ(got.bg, e.bg) << "constant " << i << " 0x" << std::hex << int{attribute};
            EXPECT_EQ(got.blink, e.blink)
                << "constant " << i << " 0x" << std::hex << int{attribute};
        }
    }

    session->send_key("Space");
    ASSERT_TRUE(session->wait_for_exit()) << "the chart waits for one key";
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

INSTANTIATE_TEST_SUITE_P(ColourModes, GlyphChartE2E,
                         ::testing::Values(colour_mode::sixteen, colour_mode::truecolor),
                         [](const auto& test) {
                             return std::string(test.param == colour_mode::truecolor
                                                    ? "Truecolor"
                                                    : "SixteenColours");
                         });

} // namespace
