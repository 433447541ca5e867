// varnett.exe under wine in tmux, beside the Linux program in tmux as its
// twin: both get the same documents and the same keys, and at each step
// the Windows console shows every glyph the Linux terminal shows, in the
// colours wine can show for the same attributes, with the cursor in the
// same place; the outputs are the same bytes.
//
// Where wine differs from Windows the test says so in one line and checks
// what wine shows: the grey foreground's lost background (wine_draw), Home
// and End sent as an xterm's bytes (send_wine_key), and no resize event.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/colour_constants.h"
#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/screen_texts.h"
#include "support/terminal_screen.h"
#include "windows_e2e/wine_console.h"

namespace {

constexpr auto STEP_DEADLINE = std::chrono::seconds(20);

// The PC attribute of a cell as the Linux program shows it in 16 colours:
// ANSI's numbers swap red and blue both ways, and bit 7 blinks.
uint8_t pc_attribute(const tmux_cell& cell) {
    int fg = cell.fg >= 0 && cell.fg < 16 ? ansi_colour(cell.fg) : 7;
    int bg = cell.bg >= 0 && cell.bg < 16 ? ansi_colour(cell.bg) & 0x07 : 0;
    return static_cast<uint8_t>((cell.blink ? 0x80 : 0) | bg << 4 | fg);
}

// The banner's date and time are stamped when each program reached the
// form, which may be a second apart.
bool stamped(int column, int row) {
    return row == 1 && ((column >= 6 && column <= 15) || (column >= 66 && column <= 73));
}

bool digit(const std::string& glyph) {
    return glyph.size() == 1 && glyph[0] >= '0' && glyph[0] <= '9';
}

bool same_glyph(const tmux_cell& linux_cell, const tmux_cell& wine_cell, int column, int row) {
    if (wine_cell.glyph == linux_cell.glyph) return true;
    return stamped(column, row) && digit(wine_cell.glyph) && digit(linux_cell.glyph);
}

bool same_glyphs(const screen_cells& linux_screen, const screen_cells& wine_screen) {
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            if (!same_glyph(cell_at(linux_screen, column, row), cell_at(wine_screen, column, row),
                            column, row))
                return false;
    return true;
}

// The cell as wine shows the Linux cell's attribute. A blinking cell may be
// in either half of its blink: its glyph in its own colour, or hidden in
// its background's. A screen wine drew whole from its start has its
// colours worked out exactly; on a later one a cell may follow cells of
// wine's choosing, so its background may be the default after a grey reset.
::testing::AssertionResult wine_cell_alike(const tmux_cell& linux_cell, const tmux_cell& wine_cell,
                                           wine_pen* first_paint) {
    uint8_t attribute = pc_attribute(linux_cell);
    bool blinks = attribute & 0x80;
    auto shown = static_cast<uint8_t>(attribute & 0x7F);
    auto hidden = static_cast<uint8_t>((shown & 0x70) | (shown >> 4));
    if (first_paint) {
        wine_colours colours = wine_draw(first_paint, shown);
        if (!blinks) return wine_cell_shows(wine_cell, wine_cell.glyph, colours);
    }
    auto as_shown = wine_cell_shows(wine_cell, wine_cell.glyph, wine_colours_alone(shown), true);
    if (as_shown || !blinks) return as_shown;
    return wine_cell_shows(wine_cell, wine_cell.glyph, wine_colours_alone(hidden), true);
}

// Every glyph of the Linux screen, each in the colours wine shows for its
// attribute, and the cursor, shown or hidden, in the same cell.
::testing::AssertionResult wine_shows_linux_screen(const screen_cells& linux_screen,
                                                   const tmux_cursor& linux_cursor,
                                                   const screen_cells& wine_screen,
                                                   const tmux_cursor& wine_cursor,
                                                   bool drawn_whole) {
    wine_pen pen;
    int wrong = 0;
    std::string first;
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            const tmux_cell& l = cell_at(linux_screen, column, row);
            const tmux_cell& w = cell_at(wine_screen, column, row);
            auto alike = wine_cell_alike(l, w, drawn_whole ? &pen : nullptr);
            if (!same_glyph(l, w, column, row))
                alike = ::testing::AssertionFailure()
                        << "'" << w.glyph << "', want '" << l.glyph << "'";
            if (alike) continue;
            if (wrong++ == 0)
                first = "column " + std::to_string(column) + " row " + std::to_string(row) + ": " +
                        alike.message();
        }
    if (wrong > 0)
        return ::testing::AssertionFailure() << wrong << " cells differ, the first at " << first;
    if (wine_cursor.visible != linux_cursor.visible ||
        (linux_cursor.visible &&
         (wine_cursor.col0 != linux_cursor.col0 || wine_cursor.row0 != linux_cursor.row0)))
        return ::testing::AssertionFailure()
               << "the cursor at column " << wine_cursor.col0 + 1 << " row " << wine_cursor.row0 + 1
               << (wine_cursor.visible ? " shown" : " hidden") << ", want column "
               << linux_cursor.col0 + 1 << " row " << linux_cursor.row0 + 1
               << (linux_cursor.visible ? " shown" : " hidden");
    return ::testing::AssertionSuccess();
}

class VarnettUnderWine : public wine_test {
  protected:
    // The Linux program, given the same documents and keys.
    std::unique_ptr<tmux_session> twin;

    std::string needed_program() const override { return windows_varnett_exe(); }

    void start_twins(const std::vector<std::string>& args = {}) {
        tmux_options linux_options;
        linux_options.args = args;
        twin = std::make_unique<tmux_session>(varnett_binary(), linux_options);
        ASSERT_TRUE(twin->started()) << "tmux did not start the Linux program";
        ASSERT_NO_FATAL_FAILURE(start_under_wine(windows_varnett_exe(), args));
    }
    void TearDown() override {
        if (HasFailure() && twin) std::cerr << "the Linux program's screen:\n" << twin->dump();
        twin.reset();
        wine_test::TearDown();
    }

    std::string linux_path(const std::string& name) const { return twin->workdir() + "/" + name; }
    void write_both(const std::string& name, const std::string& bytes) {
        write_file(path(name), bytes);
        write_file(linux_path(name), bytes);
    }
    void key_both(const std::string& key) {
        twin->send_key(key);
        send_wine_key(*session, key);
    }
    void type_both(const std::string& text) {
        twin->send_text(text);
        session->send_text(text);
    }

    // Waits until the Linux program shows what the step waits for, then
    // until wine shows the same glyphs, and compares the two screens.
    ::testing::AssertionResult
    same_screen(const std::function<bool(const tmux_session&)>& linux_shows,
                bool drawn_whole = false) {
        if (!twin->wait_until([&] { return linux_shows(*twin); }, STEP_DEADLINE))
            return ::testing::AssertionFailure() << "the Linux program did not get there\n"
                                                 << twin->dump();
        screen_cells linux_screen = twin->cells();
        tmux_cursor linux_cursor = twin->cursor();
        screen_cells wine_screen;
        tmux_cursor wine_cursor{};
        // The Linux screen is read again while it still shows the step, as a
        // frame may come in more than one write; a screen that has moved on
        // (the farewell ends the program two seconds later) is not taken.
        bool alike = session->wait_until(
            [&] {
                screen_cells now = twin->cells();
                tmux_cursor now_cursor = twin->cursor();
                if (linux_shows(*twin)) {
                    linux_screen = now;
                    linux_cursor = now_cursor;
                }
                wine_screen = session->cells();
                wine_cursor = session->cursor();
                return same_glyphs(linux_screen, wine_screen) &&
                       wine_shows_linux_screen(linux_screen, linux_cursor, wine_screen, wine_cursor,
                                               drawn_whole);
            },
            STEP_DEADLINE);
        if (alike) return ::testing::AssertionSuccess();
        return wine_shows_linux_screen(linux_screen, linux_cursor, wine_screen, wine_cursor,
                                       drawn_whole)
               << "\nunder wine:\n"
               << session->dump() << "the Linux program:\n"
               << twin->dump();
    }

    static bool form_waits(const tmux_session& s) { return form_shown(s.take_snapshot()); }

    // Through the opening in both, each key once its panel is shown in both.
    void pass_opening_both() {
        ASSERT_TRUE(same_screen(
            [](const tmux_session& s) {
                auto shot = s.take_snapshot();
                return row_shows(shot, 21, 10, INTRO_KEY_TEXT) &&
                       row_shows(shot, 3, 19, "V A R N E T T");
            },
            true))
            << "the intro panel over the backdrop, drawn whole";
        key_both("Space");
        ASSERT_TRUE(same_screen([](const tmux_session& s) {
            return row_shows(s.take_snapshot(), 16, 44, " A Contribution of $ 5.00 ");
        })) << "the contribution panel";
        key_both("Space");
        ASSERT_TRUE(same_screen(form_waits)) << "the form";
    }

    // Both names typed, each ended with ENTER.
    void enter_names_both(const std::string& input, const std::string& output) {
        type_both(input);
        key_both("Enter");
        type_both(output);
        key_both("Enter");
    }

    // Both ended; the same exit status, the pane's modes as before.
    void expect_both_ended(int status) {
        ASSERT_TRUE(twin->wait_for_exit(STEP_DEADLINE));
        ASSERT_TRUE(session->wait_for_exit(STEP_DEADLINE)) << "varnett.exe is still running";
        EXPECT_EQ(twin->exit_status(), status);
        EXPECT_EQ(session->exit_status(), status);
        EXPECT_TRUE(pane_modes_given_back(*session));
    }
};

bool again_prompt(const tmux_session& s) {
    return s.take_snapshot().contains(AGAIN_PROMPT_TEXT);
}

TEST_F(VarnettUnderWine, WholeRunAsTheLinuxProgramShowsIt) {
    ASSERT_NO_FATAL_FAILURE(start_twins());
    write_both("letter.txt", "Dear reader,\r\nthis is a short letter.\r\n\r\nRegards\r\n");
    // Control bytes, a tab, a byte above 0x7C, a line longer than a record
    // and an end-of-file mark with bytes after it.
    write_both("LETTER.DOC", std::string("Dear reader,\r\n\tthis\x01is\xfe") +
                                 std::string(85, 'x') + "\x1a" + "ignored");
    ASSERT_NO_FATAL_FAILURE(pass_opening_both());

    // The help panel over the form, and ESC back to the form as it was.
    type_both("/h");
    ASSERT_TRUE(
        same_screen([](const tmux_session& s) { return field_text(s, INPUT_COL0) == "/H"; }));
    key_both("Enter");
    ASSERT_TRUE(same_screen([](const tmux_session& s) {
        return row_shows(s.take_snapshot(), 21, 32, HELP_CLOSE_TEXT);
    })) << "the help panel";
    key_both("Escape");
    ASSERT_TRUE(same_screen([](const tmux_session& s) {
        return !s.take_snapshot().contains(HELP_TITLE_TEXT) && s.cursor().visible;
    })) << "the form back from the help panel";

    // A conversion, its again prompt, and the same bytes written.
    key_both("DC");
    key_both("DC");
    ASSERT_TRUE(same_screen([](const tmux_session& s) { return field_shows(s, INPUT_COL0, ""); }));
    enter_names_both("letter.txt", "copy.txt");
    ASSERT_TRUE(same_screen(again_prompt)) << "the again prompt";
    std::string linux_copy = read_file(linux_path("COPY.TXT"));
    EXPECT_EQ(linux_copy.size(), 4u * RECORD_BYTES);
    EXPECT_EQ(read_file(path("COPY.TXT")), linux_copy);

    // Again: a clean form, then the document with control bytes.
    key_both("Enter");
    ASSERT_TRUE(same_screen(form_waits)) << "the second cycle";
    enter_names_both("letter.doc", "notes.txt");
    ASSERT_TRUE(same_screen(again_prompt)) << "the second again prompt";
    std::string linux_notes = read_file(linux_path("NOTES.TXT"));
    EXPECT_EQ(linux_notes.size(), 3u * RECORD_BYTES);
    EXPECT_EQ(read_file(path("NOTES.TXT")), linux_notes);

    // ESC at the prompt: the farewell, then the end.
    key_both("Escape");
    ASSERT_TRUE(same_screen([](const tmux_session& s) {
        return s.take_snapshot().contains(CONTRIBUTION_TEXT) &&
               !s.take_snapshot().contains(AGAIN_PROMPT_TEXT);
    })) << "the farewell";
    ASSERT_NO_FATAL_FAILURE(expect_both_ended(0));
    EXPECT_TRUE(session->cursor().visible) << "the cursor given back";
    EXPECT_EQ(read_file(path("COPY.TXT")), linux_copy);
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

// --- Outputs ------------------------------------------------------------------------

// Every byte value, lines ended by CR LF, LF alone and CR alone, lines of
// no length, of a record's length and longer, and the end-of-file mark with
// bytes after it.
std::string every_byte_document() {
    std::string document;
    for (int byte = 0; byte < 256; ++byte)
        if (byte != 0x1A) document += static_cast<char>(byte);
    document += "\r\n\r\n";
    for (size_t length : {0u, 1u, 79u, 80u, 81u, 160u, 1000u}) {
        document += std::string(length, 'a' + static_cast<char>(length % 26));
        document += length % 2 ? "\n" : "\r\n";
    }
    document += "lone CR\rafter it\r\n\tTab\x7f\xff\r\n\x1a ignored";
    return document;
}

// The records under wine are the Linux program's byte for byte: for a new
// output, for one that replaces an output with a second name (a hard link),
// which both write in place so that the other name sees them too, and for
// one that replaces an output of one name.
TEST_F(VarnettUnderWine, EveryByteConvertsAsOnLinuxNewInPlaceAndReplaced) {
    ASSERT_NO_FATAL_FAILURE(start_twins());
    write_both("every.bin", every_byte_document());
    write_both("short.txt", "short\r\n");
    write_both("OLD.TXT", "old text\r\n");
    for (const std::string& dir : {session->workdir(), twin->workdir()})
        ASSERT_EQ(link((dir + "/OLD.TXT").c_str(), (dir + "/SECOND.TXT").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(pass_opening_both());

    enter_names_both("every.bin", "new.txt");
    ASSERT_TRUE(same_screen(again_prompt)) << "the again prompt after a new output";
    std::string linux_new = read_file(linux_path("NEW.TXT"));
    EXPECT_GT(linux_new.size(), 20u * RECORD_BYTES);
    EXPECT_EQ(read_file(path("NEW.TXT")), linux_new);

    key_both("Enter");
    ASSERT_TRUE(same_screen(form_waits)) << "the second cycle";
    enter_names_both("every.bin", "old.txt");
    ASSERT_TRUE(same_screen(again_prompt)) << "the again prompt after an output in place";
    EXPECT_EQ(read_file(linux_path("OLD.TXT")), linux_new);
    EXPECT_EQ(read_file(linux_path("SECOND.TXT")), linux_new);
    EXPECT_EQ(read_file(path("OLD.TXT")), linux_new);
    EXPECT_EQ(read_file(path("SECOND.TXT")), linux_new) << "the second name sees the records";
    struct stat st {};
    ASSERT_EQ(stat(path("OLD.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "still one file with two names";

    // The new output of the first cycle replaced, by a rename this time.
    key_both("Enter");
    ASSERT_TRUE(same_screen(form_waits)) << "the third cycle";
    enter_names_both("short.txt", "new.txt");
    ASSERT_TRUE(same_screen(again_prompt)) << "the again prompt after a replaced output";
    EXPECT_EQ(read_file(linux_path("NEW.TXT")), record_of("short"));
    EXPECT_EQ(read_file(path("NEW.TXT")), record_of("short"));
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    key_both("Escape");
    ASSERT_NO_FATAL_FAILURE(expect_both_ended(0));
}

// --- The field's keys ---------------------------------------------------------

struct field_step {
    std::vector<std::string> keys; // tmux's names; text typed as it is after "-l "
    const char* field;             // the Linux program's field afterwards
    int cursor_column;             // from 1
};

// The editing keys through wine: each step reaches the same field and
// cursor as on Linux. Home, End, Insert and F1 do nothing in the field, so
// a "z" typed after each must go in where the cursor stood.
const field_step FIELD_STEPS[] = {
    {{"-l ab cd"}, "AB CD", 28}, {{"Left"}, "AB CD", 27},
    {{"Left"}, "AB CD", 26},     {{"Right"}, "AB CD", 27},
    {{"Left"}, "AB CD", 26},     {{"Home", "-l z"}, "AB ZCD", 27},
    {{"BSpace"}, "AB CD", 26},   {{"End", "-l z"}, "AB ZCD", 27},
    {{"BSpace"}, "AB CD", 26},   {{"IC", "-l z"}, "AB ZCD", 27},
    {{"BSpace"}, "AB CD", 26},   {{"F1", "-l z"}, "AB ZCD", 27},
    {{"BSpace"}, "AB CD", 26},   {{"DC"}, "AB D", 26},
    {{"C-Left"}, "AB D", 23},    {{"DC"}, "B D", 23},
};

TEST_F(VarnettUnderWine, FieldKeysAsOnLinux) {
    ASSERT_NO_FATAL_FAILURE(start_twins());
    ASSERT_NO_FATAL_FAILURE(pass_opening_both());
    for (const field_step& step : FIELD_STEPS) {
        SCOPED_TRACE(step.keys.front());
        for (const std::string& key : step.keys) {
            if (key.rfind("-l ", 0) == 0)
                type_both(key.substr(3));
            else
                key_both(key);
        }
        std::string field = step.field;
        int column = step.cursor_column;
        ASSERT_TRUE(same_screen([&](const tmux_session& s) {
            tmux_cursor c = s.cursor();
            return field_cells(s, INPUT_COL0) == padded_field(field) && c.col0 + 1 == column;
        }));
    }
    type_both("/q");
    key_both("Home"); // nothing, and "/Q" stays in front
    key_both("Enter");
    ASSERT_NO_FATAL_FAILURE(expect_both_ended(0));
}

// --- Refusals on row 25 ---------------------------------------------------------

struct refusal_case {
    const char* name;
    const char* input;
    const char* output; // empty: ENTER on the blank field
};

void PrintTo(const refusal_case& c, std::ostream* out) {
    *out << c.name;
}

const refusal_case REFUSALS[] = {
    {"MissingInput", "nothere.txt", "out.txt"},  {"InputIsAFolder", "folder", "out.txt"},
    {"OutputLeftBlank", "letter.txt", ""},       {"OutputIsTheInput", "letter.txt", "Letter.Txt"},
    {"OutputIsAFolder", "letter.txt", "folder"}, {"OutputIsReadOnly", "letter.txt", "locked.txt"},
};

class VarnettRefusalUnderWine : public VarnettUnderWine,
                                public ::testing::WithParamInterface<refusal_case> {};

// Each refusal: the same message on row 25 and the same form as on Linux,
// and nothing in the folder made, changed or left behind.
TEST_P(VarnettRefusalUnderWine, RowTwentyFiveAsOnLinux) {
    const refusal_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_twins());
    write_both("letter.txt", "Dear reader,\r\n");
    write_both("LOCKED.TXT", "keep me\r\n");
    for (const std::string& dir : {session->workdir(), twin->workdir()}) {
        ASSERT_EQ(mkdir((dir + "/FOLDER").c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir + "/LOCKED.TXT").c_str(), 0444), 0);
    }
    auto files_before = folder_entries(session->workdir());
    ASSERT_NO_FATAL_FAILURE(pass_opening_both());

    type_both(c.input);
    key_both("Enter");
    if (*c.output) type_both(c.output);
    key_both("Enter");
    ASSERT_TRUE(same_screen([](const tmux_session& s) {
        auto shot = s.take_snapshot();
        return !row_shows(shot, 25, 7, FORM_HINT_TEXT) && shot.cursor.visible;
    })) << "the refusal";
    EXPECT_EQ(folder_entries(session->workdir()), files_before);
    EXPECT_TRUE(folder_entries(path("FOLDER")).empty());
    EXPECT_EQ(read_file(path("LOCKED.TXT")), "keep me\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path("LOCKED.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    // The program goes on: "/Q" ends it from the input field.
    type_both("/q");
    key_both("Enter");
    ASSERT_NO_FATAL_FAILURE(expect_both_ended(0));
}

INSTANTIATE_TEST_SUITE_P(Refusals, VarnettRefusalUnderWine, ::testing::ValuesIn(REFUSALS),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Ctrl-C and the console given back ------------------------------------------

// wine's console leaves the pane's ISIG on, so a typed Ctrl-C comes as
// SIGINT and then CTRL_C_EVENT, never as a key record: at the form it ends
// the program as SIGINT ends the Linux one (on Windows it is a key the field
// refuses with a bell, as typed on Linux). The console is given back.
TEST_F(VarnettUnderWine, CtrlCAtTheFormEndsAsSigintDoesOnLinux) {
    ASSERT_NO_FATAL_FAILURE(start_twins());
    ASSERT_NO_FATAL_FAILURE(pass_opening_both());
    type_both("ab");
    ASSERT_TRUE(
        same_screen([](const tmux_session& s) { return field_shows(s, INPUT_COL0, "AB"); }));
    session->send_key("C-c");
    ASSERT_TRUE(twin->send_signal(SIGINT));
    ASSERT_NO_FATAL_FAILURE(expect_both_ended(130));
    EXPECT_TRUE(session->cursor().visible) << "the cursor given back";
    EXPECT_TRUE(session->screen_contains("INPUT   File")) << "the last screen stays";
    EXPECT_EQ(field_text(*session, INPUT_COL0), "AB");
}

// Ctrl-C at the help panel's key read, which checks for it, ends both
// programs with the status of SIGINT and the pane's modes as before. wine
// does not draw the user's screen buffer again when it is made active, so
// the pane keeps the help panel and its hidden cursor (on Windows the
// user's own screen comes back).
TEST_F(VarnettUnderWine, CtrlCAtTheHelpPanelEndsAsOnLinux) {
    ASSERT_NO_FATAL_FAILURE(start_twins());
    ASSERT_NO_FATAL_FAILURE(pass_opening_both());
    type_both("/h");
    key_both("Enter");
    ASSERT_TRUE(same_screen([](const tmux_session& s) {
        return row_shows(s.take_snapshot(), 21, 32, HELP_CLOSE_TEXT);
    })) << "the help panel";
    key_both("C-c");
    ASSERT_NO_FATAL_FAILURE(expect_both_ended(130));
    EXPECT_TRUE(session->screen_contains(HELP_TITLE_TEXT)) << "the last screen stays";
}

// --- A failed write -------------------------------------------------------------

// Another Windows program holds the output open and shares it with no one,
// which no Linux program can do: the conversion fails with a message on row
// 25, the old output stays whole and nothing is left behind; once the other
// program has let go, the same names convert.
TEST_F(VarnettUnderWine, OutputHeldByAnotherProgramKeepsItsOldText) {
    std::string no_probe = wine_unavailable(windows_probe_exe());
    if (!no_probe.empty()) GTEST_SKIP() << no_probe;
    ASSERT_NO_FATAL_FAILURE(start_under_wine(windows_varnett_exe()));
    write_file(path("letter.txt"), "Dear reader,\r\n");
    write_file(path("OLD.TXT"), "old text\r\n");
    auto files_before = folder_entries(session->workdir());
    std::string missing = through_opening(*session);
    ASSERT_TRUE(missing.empty()) << missing;
    auto holder =
        start_wine_program(windows_probe_exe(), {"holder.log", "hold", wine_path(path("OLD.TXT"))});
    std::string holder_log = holder->workdir() + "/holder.log";
    ASSERT_TRUE(holder->wait_until(
        [&] { return read_file(holder_log).find("held 1") != std::string::npos; },
        WINE_START_DEADLINE))
        << read_file(holder_log);

    session->send_text("letter.txt");
    session->send_key("Enter");
    session->send_text("old.txt");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_until(
        [&] {
            auto shot = session->take_snapshot();
            return !row_shows(shot, 25, 7, FORM_HINT_TEXT) && shot.cursor.visible;
        },
        STEP_DEADLINE))
        << "a message on row 25";
    auto cells = session->cells();
    int message_cells = 0;
    for (int column = 1; column <= 80; ++column)
        message_cells +=
            wine_cell_shows(cell_at(cells, column, 25), cell_at(cells, column, 25).glyph,
                            wine_colours_alone(WHITE_ON_RED));
    EXPECT_GT(message_cells, 20) << "the message in white on red: " << session->row_text(24);
    EXPECT_FALSE(session->screen_contains(PROGRESS_BOX_TEXT))
        << "the conversion's box left over the form";
    EXPECT_EQ(read_file(path("OLD.TXT")), "old text\r\n");
    EXPECT_EQ(folder_entries(session->workdir()), files_before);

    holder->send_key("q");
    ASSERT_TRUE(holder->wait_for_exit(STEP_DEADLINE));
    session->send_key("Enter"); // the input name kept
    session->send_text("old.txt");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT, STEP_DEADLINE));
    EXPECT_EQ(read_file(path("OLD.TXT")), record_of("Dear reader,"));
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(STEP_DEADLINE));
    EXPECT_EQ(session->exit_status(), 0);
}

// varnett.exe started by cmd.exe in the same console: once it has ended,
// cmd.exe's own prompt comes in the console's own colours after the cursor,
// reads a line with echo and editing, and prints it: the console's modes,
// text colour, cursor and screen buffer were given back.
TEST_F(VarnettUnderWine, ConsoleGivenBackToCmdAfterTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start_under_wine(
        "cmd.exe",
        {"/c", wine_path(windows_varnett_exe()) + " & set /p LINE=Typed: & echo Got %LINE%"}));
    std::string missing = through_opening(*session);
    ASSERT_TRUE(missing.empty()) << missing;
    session->send_text("/q");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_until([&] { return session->screen_contains("Typed: "); }))
        << "cmd.exe's prompt after the program";
    tmux_cursor prompt = session->cursor();
    EXPECT_TRUE(prompt.visible);
    auto cells = session->cells();
    ASSERT_GE(prompt.col0, 7);
    const tmux_cell& prompt_cell = cell_at(cells, prompt.col0 - 6, prompt.row0 + 1);
    EXPECT_EQ(prompt_cell.glyph, "T");
    EXPECT_EQ(prompt_cell.fg, TMUX_DEFAULT_COLOUR) << "attribute 07 again";
    EXPECT_EQ(prompt_cell.bg, TMUX_DEFAULT_COLOUR);
    session->send_text("abc");
    session->send_key("BSpace");
    session->send_text("d");
    session->send_key("Enter");
    EXPECT_TRUE(session->wait_for_text("Got abd")) << "the line read with echo and editing";
    ASSERT_TRUE(session->wait_for_exit(STEP_DEADLINE));
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_TRUE(pane_modes_given_back(*session));
}

// wine sends no resize event (only a real Windows can show the too-small
// notice), and after the pane shrank it draws at a cursor that tmux moved,
// so the screen is not checked: the program under wine still takes the
// keys and ends as asked.
TEST_F(VarnettUnderWine, PaneResizedTakesTheKeysStill) {
    ASSERT_NO_FATAL_FAILURE(start_under_wine(windows_varnett_exe()));
    std::string missing = through_opening(*session);
    ASSERT_TRUE(missing.empty()) << missing;
    session->resize(60, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->resize(80, 25);
    session->send_text("/q");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_exit(STEP_DEADLINE));
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_TRUE(pane_modes_given_back(*session));
}

} // namespace
