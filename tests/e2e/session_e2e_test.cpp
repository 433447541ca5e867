// Whole sessions of the real program in a real terminal (tmux), driven by
// real keystrokes: editing both names in the form, the same keys under the
// terminal types users have, a real document converted through the form and
// compared byte for byte, and one run from the opening panels to the
// farewell with the screens checked in glyphs and colours.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen/scr.h"
#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/terminal_screen.h"
#include "support/tmux.h"
#include "support/utf8.h"

namespace {

const std::string HINT = FORM_HINT_TEXT;

// Whether two screens agree, glyph, colours, blink and bold, in a rectangle.
::testing::AssertionResult same_cells(const screen_cells& before, const screen_cells& after,
                                      int column, int row, int width, int height) {
    expected_screen want = expected_screen::from_capture(before, std::nullopt);
    want.only(column, row, width, height);
    return screen_matches(after, want);
}

// The opening's backdrop with the "Press any key to continue" box.
void draw_backdrop(expected_screen* s) {
    s->fill(" ", 1, 1, 80, 25, YELLOW_ON_BLUE);
    s->box('D', 'D', 1, 1, 80, 25, YELLOW_ON_BLUE);
    s->box('S', 'S', 8, 20, 29, 3, YELLOW_ON_BLUE);
    s->text(INTRO_KEY_TEXT, 10, 21, YELLOW_ON_BLUE);
}

// The contribution panel (frame at column, row, 33 x 8) with its shadow two
// columns to the left and one row below, in the shadow's attribute.
void draw_contribution_panel(expected_screen* s, int column, int row, uint8_t shadow) {
    s->box('D', 'S', column, row, 33, 8, WHITE_ON_RED);
    s->fill("█", column + 1, row + 1, 31, 6, RED_ON_RED);
    s->fill("█", column - 2, row + 1, 2, 7, shadow);
    s->fill("█", column - 2, row + 8, 33, 1, shadow);
    s->text(" A Contribution of $ 5.00 ", column + 3, row, WHITE_ON_RED);
    s->text("will be very appreciated, send", column + 2, row + 1, YELLOW_ON_RED);
    s->text("a check or money order to:", column + 2, row + 2, YELLOW_ON_RED);
    s->background_only(column + 1, row + 3, 31, 4); // the four contact lines
}

// --- Documents and files ------------------------------------------------------------------------

// The records a document must give, worked out line by line: CR LF becomes
// LF, every line ended by a LF gives floor(length / 80) + 1 records (so a
// line of exactly 80 characters is followed by a blank record), and a last
// line without a LF gives as many records as it has started 80-column blocks.
std::string expected_records(const std::string& document) {
    std::string text;
    for (size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '\r' && i + 1 < document.size() && document[i + 1] == '\n') continue;
        text += document[i];
    }
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            auto byte = static_cast<unsigned char>(c);
            line += byte >= 0x20 && byte <= 0x7C ? c : ' ';
        }
    }
    std::string records;
    auto add_records = [&](const std::string& shown, size_t blocks) {
        for (size_t block = 0; block < blocks; ++block) {
            std::string record = block * 80 < shown.size() ? shown.substr(block * 80, 80) : "";
            record.resize(80, ' ');
            records += record + "\r\n";
        }
    };
    for (const auto& ended : lines) add_records(ended, ended.size() / 80 + 1);
    add_records(line, (line.size() + 79) / 80);
    return records;
}

// A few hundred lines as a word processor might leave them: CR LF and bare
// LF endings, tabs, control bytes, bytes from 0x80 up, the characters at the
// edge of the kept range, lines around 80 characters and far longer, empty
// lines, a CR CR LF, and a last line of 85 characters with no line break.
std::string sample_document() {
    std::mt19937 random(20261222);
    const std::string words[] = {"Dear",    "reader,",      "the",       "report",
                                 "of",      "|pipes|",      "{brace}",   "tilde~",
                                 "caf\xe9", "\xc4\xcd\xb3", "tab\there", "end."};
    std::string document;
    for (int n = 0; n < 300; ++n) {
        std::string line;
        switch (n % 10) {
        case 3: line = std::string(80, static_cast<char>('A' + n % 26)); break;
        case 5: line = std::string(79, 'y') + "z"; break; // 80 as well
        case 6: line.clear(); break;
        case 7:
            for (int i = 0; i < 160 + n % 7; ++i) line += static_cast<char>(0x20 + i % 0x60);
            break;
        default: {
            size_t length = random() % 130;
            while (line.size() < length) line += words[random() % 12] + " ";
            if (n % 13 == 0) line += '\x01';
            if (n % 17 == 0) line += "\x7f\xff\x1b";
        }
        }
        document += line;
        document += n % 3 == 0 ? "\n" : n == 100 ? "\r\r\n" : "\r\n";
    }
    document += std::string(85, 'Q'); // no line break after it
    return document;
}

// --- The session --------------------------------------------------------------------------------

std::string local_date_time(std::time_t moment, bool date) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[48];
    if (date)
        std::snprintf(text, sizeof text, "%2d/%2d/%4d", local.tm_mon + 1, local.tm_mday,
                      local.tm_year + 1900);
    else
        std::snprintf(text, sizeof text, "%2d:%2d:%2d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// How the keys of a step are sent.
enum class send_as {
    typed, // literal text
    key,   // a tmux key name
    bytes, // raw bytes in hex, as the terminal type's own sequence for a key
    escape // ESC, then the wait for the program to tell it from a sequence
};

struct key_action {
    send_as how;
    std::string what;
};

// One step of a key script: what is sent, then the field's 12 cells, the
// cursor's column and the bells rung so far once the keys have arrived.
struct key_step {
    std::vector<key_action> keys;
    std::string field;
    int cursor_column;
    int bells;
};

key_action typed(const std::string& text) {
    return {send_as::typed, text};
}
key_action key(const std::string& name) {
    return {send_as::key, name};
}
key_action bytes(const std::string& hex) {
    return {send_as::bytes, hex};
}
key_action escape() {
    return {send_as::escape, ""};
}

std::string padded(const std::string& field) {
    std::string text = field;
    text.resize(12, ' ');
    return text;
}

class SessionE2E : public e2e_test {
  protected:
    void start(const tmux_options& options = {}) {
        ASSERT_NO_FATAL_FAILURE(e2e_test::start(options));
        count_bells();
    }

    screen_cells screen() const { return session->cells(); }

    // The field editor's refusals ring the terminal's bell; tmux counts each
    // bell it sees in the file "bells" of the session's folder.
    void count_bells() {
        std::string log = session->workdir() + "/bells";
        session->tmux("set -g monitor-bell on \\; set -g bell-action any \\; set-hook -g "
                      "alert-bell " +
                      shell_quote("run-shell \"echo >> " + log + "\""));
    }
    int bells() const {
        std::string log = read_file(session->workdir() + "/bells");
        int count = 0;
        for (char c : log) count += c == '\n';
        return count;
    }

    void send(const key_action& action) {
        switch (action.how) {
        case send_as::typed: session->send_text(action.what); break;
        case send_as::key: session->send_key(action.what); break;
        case send_as::bytes: session->tmux("send-keys -H " + action.what); break;
        // A refused ESC changes nothing on the screen: the step's wait for
        // its bell tells that the program has taken it.
        case send_as::escape: session->send_key("Escape"); break;
        }
    }

    // Runs the steps in the field whose first cell is at column, row 9.
    void run_steps(int column, const std::vector<key_step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const key_step& step = steps[i];
            for (const auto& action : step.keys) send(action);
            std::string want = padded(step.field);
            bool arrived = session->wait_until([&] {
                tmux_cursor c = session->cursor();
                return glyphs_at(screen(), column, 9, 12) == want &&
                       c.col0 + 1 == step.cursor_column && c.row0 == 8 && bells() == step.bells;
            });
            tmux_cursor c = session->cursor();
            ASSERT_TRUE(arrived) << "step " << i + 1 << " (first key \"" << step.keys[0].what
                                 << "\"): expected field \"" << want << "\", cursor in column "
                                 << step.cursor_column << ", " << step.bells << " bells; shown \""
                                 << glyphs_at(screen(), column, 9, 12) << "\", cursor in column "
                                 << c.col0 + 1 << " row " << c.row0 + 1 << ", " << bells()
                                 << " bells";
        }
    }

    // The end of a run: the terminal given back as it was, the last screen
    // left standing, and the cursor on the row below the farewell panel,
    // where the shell's prompt comes.
    void expect_clean_end() {
        ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30))) << "the program did not end";
        EXPECT_EQ(session->exit_status(), 0) << "99: the memory checker found errors";
        EXPECT_FALSE(session->stty_before().empty());
        EXPECT_EQ(session->stty_after(), session->stty_before()) << "terminal modes restored";
        tmux_cursor c = session->cursor();
        EXPECT_TRUE(c.visible);
        EXPECT_EQ(c.col0, 0);
        EXPECT_EQ(c.row0, 22);
        EXPECT_TRUE(row_shows(6, 24, " A Contribution of $ 5.00 ")) << "the farewell stays";
    }

    void expect_status_line_blank_except(const screen_cells& s, int from, int to) {
        for (int column = 1; column <= 80; ++column) {
            if (column < from || column > to) {
                EXPECT_TRUE(shows(s, " ", column, 25, BLACK_ON_GREY));
            }
        }
    }
};

// --- The form with real keystrokes ---------------------------------------------------------------

TEST_F(SessionE2E, EditingBothNamesWithRealKeysAndTheRejectionMessages) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pass_opening());

    // The input field, columns 23 to 34: always inserting, lower case shown
    // in upper case, the word moves of the editor, refusals ring the bell.
    const std::vector<key_step> input_steps = {
        {{typed("ab")}, "AB", 25, 0},
        {{key("Left")}, "AB", 24, 0},
        {{key("Left")}, "AB", 23, 0},
        {{key("Left")}, "AB", 23, 1}, // on the first cell
        {{typed("x")}, "XAB", 24, 1},
        {{key("Right")}, "XAB", 25, 1},
        {{key("Right")}, "XAB", 26, 1}, // just behind the text
        {{key("Right")}, "XAB", 26, 2}, // not on a character
        {{typed(" cd")}, "XAB CD", 29, 2},
        {{key("C-Left")}, "XAB CD", 27, 2},
        {{key("C-Left")}, "XAB CD", 23, 2},
        {{key("C-Left")}, "XAB CD", 23, 3},
        {{key("C-Right")}, "XAB CD", 26, 3}, // the blank that ends the word
        {{key("C-Right")}, "XAB CD", 29, 3}, // behind the text
        {{key("C-Right")}, "XAB CD", 29, 4},
        {{key("BSpace")}, "XAB C", 28, 4},
        {{key("C-Left")}, "XAB C", 27, 4},
        {{key("DC")}, "XAB", 27, 4}, // leaves "XAB " with the blank in the buffer
        {{key("DC")}, "XAB", 27, 5}, // nothing under the cursor
        {{key("BSpace")}, "XAB", 26, 5},
        {{typed(".doc")}, "XAB.DOC", 30, 5},
    };
    ASSERT_NO_FATAL_FAILURE(run_steps(23, input_steps));
    session->send_key("Tab");
    ASSERT_TRUE(session->wait_until([&] {
        tmux_cursor c = session->cursor();
        return c.col0 == 44 && c.row0 == 8;
    })) << "Tab ends the input field";
    EXPECT_EQ(glyphs_at(screen(), 23, 9, 12), padded("XAB.DOC"));

    // The output field, columns 45 to 56: a full field, refused keys, ESC
    // refused like any control key, a name that begins with a blank.
    const std::vector<key_step> output_steps = {
        {{typed("abcdefghijkl")}, "ABCDEFGHIJKL", 56, 5}, // on the last character
        {{typed("m")}, "ABCDEFGHIJKL", 56, 6},
        {{key("Right")}, "ABCDEFGHIJKL", 56, 7},
        {{key("BSpace")}, "ABCDEFGHIJL", 55, 7},
        {{key("C-Left")}, "ABCDEFGHIJL", 45, 7},
        {{typed(" ")}, " ABCDEFGHIJL", 46, 7},
        {{typed("z")}, " ABCDEFGHIJL", 46, 8},
        {{key("DC")}, " BCDEFGHIJL", 46, 8},
        {{escape()}, " BCDEFGHIJL", 46, 9},
    };
    ASSERT_NO_FATAL_FAILURE(run_steps(45, output_steps));

    // A missing input and an output name that begins with a blank: both
    // messages, the form drawn again with the names shown, editing from the
    // input field's first cell.
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_until([&] {
        return row_shows(25, 12, " INPUT File Can't be Open ") &&
               row_shows(25, 42, " OUTPUT File left in BLANKS ") && session->cursor().col0 == 22;
    })) << "both messages on row 25";
    auto s = screen();
    EXPECT_TRUE(shows(s, " INPUT File Can't be Open ", 12, 25, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, " OUTPUT File left in BLANKS ", 42, 25, WHITE_ON_RED));
    for (int column : {1, 11, 38, 41, 70, 80})
        EXPECT_TRUE(shows(s, " ", column, 25, BLACK_ON_GREY));
    EXPECT_TRUE(shows(s, padded("XAB.DOC"), 23, 9, WHITE_ON_BLACK));
    EXPECT_TRUE(shows(s, padded(" BCDEFGHIJL"), 45, 9, WHITE_ON_BLACK));
    EXPECT_TRUE(shows(s, "INPUT   File", 23, 8, BLUE_ON_CYAN));
    EXPECT_TRUE(shows(s, "/H  Backspace  Delete  Insert  /Q  ENTER", 20, 11, BLUE_ON_CYAN));
    EXPECT_TRUE(shows(s, "┌", 18, 6, BLUE_ON_CYAN));
    EXPECT_TRUE(shows(s, "██", 14, 6, BLACK_ON_BLACK)) << "the form's shadow";
    EXPECT_TRUE(session->cursor().visible);

    // The rejected name is emptied but stays on screen: "/q" covers only its
    // first two cells, and ends the run from the input field.
    ASSERT_NO_FATAL_FAILURE(run_steps(23, {{{typed("/q")}, "/QB.DOC", 25, 9}}));
    EXPECT_TRUE(row_shows(25, 12, " INPUT File Can't be Open ")) << "the messages stay";
    session->send_key("Enter");
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
    EXPECT_EQ(bells(), 9) << "no bell after the last refusal";
}

// --- The same keys under the terminal types users have -------------------------------------------

// The sequences that each terminal type's description gives for the keys
// (the keys tmux itself sends are tried as well).
struct terminal_type {
    const char* term;
    const char* home;
    const char* end;
};

void PrintTo(const terminal_type& type, std::ostream* out) {
    *out << type.term;
}

class TerminalTypeE2E : public SessionE2E, public ::testing::WithParamInterface<terminal_type> {};

TEST_P(TerminalTypeE2E, CursorKeysDeleteAndSilentKeysDoWhatTheFieldEditorSays) {
    const terminal_type& type = GetParam();
    tmux_options options;
    options.term = type.term;
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_NO_FATAL_FAILURE(pass_opening());

    std::vector<key_step> steps = {
        {{typed("ab cd")}, "AB CD", 28, 0},
        {{key("Left")}, "AB CD", 27, 0},
        {{bytes("1b 4f 44")}, "AB CD", 26, 0}, // Left in application mode
        {{key("Right")}, "AB CD", 27, 0},
        {{bytes("1b 4f 43")}, "AB CD", 28, 0}, // Right in application mode
        {{key("Right")}, "AB CD", 28, 1},
        {{key("C-Left")}, "AB CD", 26, 1},
        {{key("C-Left")}, "AB CD", 23, 1},
        {{key("C-Left")}, "AB CD", 23, 2},
        {{key("C-Right")}, "AB CD", 25, 2},
        {{key("C-Right")}, "AB CD", 28, 2},
        {{key("C-Right")}, "AB CD", 28, 3},
        {{bytes("1b 5b 31 3b 35 44")}, "AB CD", 26, 3}, // Ctrl+Left as xterm sends it
    };
    // Keys that do nothing and ring no bell: each is followed by a typed
    // "z", which must go in where the cursor stood, and taken out again.
    const std::vector<key_action> silent = {
        key("Home"),
        key("End"),
        key("IC"),
        key("F1"),
        key("F5"),
        key("F10"),
        key("F12"),
        key("PageUp"),
        bytes(type.home),
        bytes(type.end),
        bytes("1b 5b 32 7e"),    // Insert
        bytes("1b 4f 50"),       // F1
        bytes("1b 5b 31 35 7e"), // F5
        bytes("1b 5b 32 34 7e"), // F12
    };
    for (const auto& action : silent) {
        steps.push_back({{action, typed("z")}, "AB ZCD", 27, 3});
        steps.push_back({{key("BSpace")}, "AB CD", 26, 3});
    }
    const std::vector<key_step> deletions = {
        {{key("DC")}, "AB D", 26, 3},
        {{bytes("1b 5b 33 7e")}, "AB", 26, 3}, // Delete: "AB " with its last blank
        {{key("DC")}, "AB", 26, 4},
        {{key("BSpace")}, "AB", 25, 4},
        {{key("C-Left")}, "AB", 23, 4},
        {{typed("/q")}, "/QAB", 25, 4},
    };
    steps.insert(steps.end(), deletions.begin(), deletions.end());
    ASSERT_NO_FATAL_FAILURE(run_steps(23, steps));

    session->send_key("Enter"); // "/QAB" ends the run like "/Q"
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
    EXPECT_EQ(bells(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Terms, TerminalTypeE2E,
    ::testing::Values(terminal_type{"screen-256color", "1b 5b 31 7e", "1b 5b 34 7e"},
                      terminal_type{"tmux-256color", "1b 5b 31 7e", "1b 5b 34 7e"},
                      terminal_type{"xterm-256color", "1b 4f 48", "1b 4f 46"}),
    [](const auto& test) {
        std::string name = test.param.term;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

// --- A real document converted through the form ----------------------------------------

// The final count stays on screen until the clock's second next changes.
// Sending the key just after a change leaves it there for most of a second,
// long enough to be read back even on a loaded machine.
void wait_for_start_of_second() {
    using namespace std::chrono;
    auto into_second = [] {
        auto now = system_clock::now().time_since_epoch();
        return duration_cast<milliseconds>(now - duration_cast<seconds>(now));
    };
    while (into_second() < milliseconds(10) || into_second() > milliseconds(150))
        std::this_thread::sleep_for(milliseconds(5));
}

TEST_F(SessionE2E, ConvertsARealDocumentAfterRefusingOutputsThatCannotBeWritten) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string dir = session->workdir();
    const std::string document = sample_document();
    write_file(dir + "/report.doc", document);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    const std::string locked = dir + "/locked.txt";
    write_file(locked, "keep me\r\n");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    ASSERT_NO_FATAL_FAILURE(pass_opening());
    auto files_before = folder_entries(dir);

    ASSERT_NO_FATAL_FAILURE(run_steps(23, {{{typed("report.doc")}, "REPORT.DOC", 33, 0}}));
    session->send_key("Tab");
    ASSERT_TRUE(session->wait_until([&] { return session->cursor().col0 == 44; }));

    // A folder and a read-only file as the output: refused before anything
    // is touched, the form drawn again with the input name kept.
    for (std::string output : {"FOLDER", "LOCKED.TXT"}) {
        SCOPED_TRACE("output " + output);
        std::string lower = output;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        int behind = 45 + static_cast<int>(output.size());
        ASSERT_NO_FATAL_FAILURE(run_steps(45, {{{typed(lower)}, output, behind, 0}}));
        session->send_key("Enter");
        ASSERT_TRUE(session->wait_until([&] {
            return row_shows(25, 42, " OUTPUT File Can't be Open ") && session->cursor().col0 == 22;
        })) << "the output is refused";
        auto s = screen();
        EXPECT_TRUE(shows(s, " OUTPUT File Can't be Open ", 42, 25, WHITE_ON_RED));
        expect_status_line_blank_except(s, 42, 68);
        EXPECT_TRUE(shows(s, padded("REPORT.DOC"), 23, 9, WHITE_ON_BLACK));
        EXPECT_TRUE(shows(s, padded(output), 45, 9, WHITE_ON_BLACK));
        for (int row = 16; row <= 21; ++row)
            EXPECT_TRUE(shows(s, repeat(" ", 49), 16, row, YELLOW_ON_BLUE)) << "no progress box";
        EXPECT_EQ(folder_entries(dir), files_before) << "no file created";
        EXPECT_TRUE(folder_entries(dir + "/folder").empty());
        EXPECT_EQ(read_file(locked), "keep me\r\n");
        struct stat st {};
        ASSERT_EQ(stat(locked.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        // ENTER takes the kept input name; the output is typed again.
        session->send_key("Enter");
        ASSERT_TRUE(session->wait_until([&] { return session->cursor().col0 == 44; }));
    }

    // The name typed over the refused one covers it; then the conversion.
    ASSERT_NO_FATAL_FAILURE(run_steps(45, {{{typed("result.txt")}, "RESULT.TXT", 55, 0}}));
    const std::string records = expected_records(document);
    const size_t count = records.size() / 82;
    ASSERT_GT(count, 300u);
    wait_for_start_of_second();
    session->send_key("Enter");

    // The progress box with the final count: its last digit in column 38,
    // "lines" in columns 40 to 44.
    char counter[32];
    std::snprintf(counter, sizeof counter, "%12zu lines", count);
    std::string counter_line = std::string(counter) + std::string(26 - 18, ' ');
    // The assertions below read the very capture that showed the final count:
    // a second capture could come after the box has gone.
    screen_cells box;
    bool box_seen = session->wait_until([&] {
        box = screen();
        return glyphs_at(box, 29, 18, 22) == PROGRESS_BOX_TEXT &&
               glyphs_at(box, 27, 19, static_cast<int>(counter_line.size())) == counter_line;
    });
    ASSERT_TRUE(box_seen) << "the box with \"" << counter_line << "\"";
    EXPECT_TRUE(shows(box, "┌" + repeat("─", 26) + "┐", 26, 17, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(box, "│ ", 26, 18, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(box, PROGRESS_BOX_TEXT, 29, 18, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(box, "│" + counter_line + "│", 26, 19, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(box, "└" + repeat("─", 26) + "┘", 26, 20, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(box, "  ", 24, 16, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(box, "  ", 54, 21, BLACK_ON_GREEN));
    // After a rejected attempt the whole status line is blank while converting.
    expect_status_line_blank_except(box, 0, 0);

    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(read_file(dir + "/RESULT.TXT"), records) << "the records, byte for byte";
    auto files_after = folder_entries(dir);
    files_after.erase("RESULT.TXT");
    EXPECT_EQ(files_after, files_before) << "no temporary file left";

    session->send_escape();
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
}

// --- The whole run ---------------------------------------------------------------------

// Also the run that make test-valgrind checks, in a window taller than the
// screen.
TEST_F(SessionE2E, WholeRunFromTheOpeningPanelsToTheFarewell) {
    tmux_options tall;
    tall.height = 30;
    ASSERT_NO_FATAL_FAILURE(start(tall));
    const std::string letter = "Dear reader,\r\nthis is a short letter.\r\n\r\nRegards\r\n";
    write_file(session->workdir() + "/letter.txt", letter);
    // Control bytes, a tab, a byte above 0x7C, a line longer than a record
    // and an end-of-file mark with bytes after it.
    write_file(path("LETTER.DOC"), std::string("Dear reader,\r\n\tthis\x01is\xfe") +
                                       std::string(85, 'x') + "\x1a" + "ignored");

    // The intro panel over the backdrop, waiting for the first key.
    ASSERT_TRUE(session->wait_until(
        [&] { return row_shows(21, 10, INTRO_KEY_TEXT) && row_shows(3, 19, "V A R N E T T"); }));
    auto s = screen();
    EXPECT_TRUE(shows(s, "╔", 1, 1, YELLOW_ON_BLUE));
    EXPECT_TRUE(shows(s, "╝", 80, 25, YELLOW_ON_BLUE));
    EXPECT_TRUE(shows(s, "┌" + repeat("─", 27) + "┐", 8, 20, YELLOW_ON_BLUE));
    EXPECT_TRUE(shows(s, "│ Press any key to continue │", 8, 21, YELLOW_ON_BLUE));
    EXPECT_TRUE(shows(s, "╒" + repeat("═", 48) + "╕", 15, 2, BLUE_ON_GREY));
    EXPECT_TRUE(shows(s, "│", 15, 3, BLUE_ON_GREY));
    EXPECT_TRUE(shows(s, "███", 16, 3, GREY_ON_GREY)) << "the solid interior";
    EXPECT_TRUE(shows(s, "V A R N E T T", 19, 3, BLUE_ON_GREY));
    EXPECT_TRUE(shows(s, "╞" + repeat("═", 48) + "╡", 15, 4, BLUE_ON_GREY)) << "the rule's joints";
    EXPECT_TRUE(shows(s, "1.- WORDPERFECT", 27, 8, BLUE_ON_GREY));
    EXPECT_TRUE(shows(s, "██", 13, 3, BLACK_ON_BLACK)) << "the intro panel's shadow";
    EXPECT_TRUE(shows(s, repeat("█", 50), 13, 18, BLACK_ON_BLACK));
    EXPECT_FALSE(session->cursor().visible);
    session->send_key("Space");

    // All four panels, waiting for the second key.
    ASSERT_TRUE(
        session->wait_until([&] { return row_shows(16, 44, " A Contribution of $ 5.00 "); }));
    s = screen();
    EXPECT_TRUE(shows(s, " The Source Code ", 8, 4, 0x3F));     // white on cyan
    EXPECT_TRUE(shows(s, "this code in your own", 7, 8, 0x30)); // black on cyan
    EXPECT_TRUE(shows(s, " SHAREWARE Concept ", 26, 10, 0x5F)); // white on magenta
    EXPECT_TRUE(shows(s, "try this program first,  then", 25, 11, 0x5E));
    EXPECT_TRUE(shows(s, " A Contribution of $ 5.00 ", 44, 16, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "will be very appreciated, send", 43, 17, YELLOW_ON_RED));
    EXPECT_TRUE(shows(s, "██", 39, 17, BLACK_ON_BLACK)) << "the contribution panel's shadow";
    EXPECT_TRUE(shows(s, repeat("█", 33), 39, 24, BLACK_ON_BLACK));
    std::time_t before_banner = std::time(nullptr);
    session->send_key("Space");

    // Taken down again: only the contribution panel stays on the backdrop.
    expected_screen last_opening;
    draw_backdrop(&last_opening);
    draw_contribution_panel(&last_opening, 41, 16, BLACK_ON_BLACK);
    EXPECT_TRUE(wait_for_screen(*session, last_opening)) << "taken down to the contribution panel";

    // The main screen: the banner stamped once with the date and time, the
    // blue work area with its frame, the form and the hint line.
    ASSERT_TRUE(wait_for_form());
    std::time_t after_banner = std::time(nullptr);
    s = screen();
    std::string date = glyphs_at(s, 6, 1, 10);
    std::string time = glyphs_at(s, 66, 1, 8);
    bool stamp_found = false;
    for (std::time_t t = before_banner; t <= after_banner && !stamp_found; ++t)
        stamp_found = date == local_date_time(t, true) && time == local_date_time(t, false);
    EXPECT_TRUE(stamp_found) << "banner date \"" << date << "\" and time \"" << time
                             << "\", expected about \"" << local_date_time(after_banner, true)
                             << "\" \"" << local_date_time(after_banner, false) << "\"";
    EXPECT_TRUE(shows(s, "     " + date + "  ", 1, 1, BLACK_ON_GREY));
    EXPECT_TRUE(shows(s, " V A R N E T T" + repeat(" ", 31), 18, 1, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "   " + time + repeat(" ", 7), 63, 1, BLACK_ON_GREY));
    EXPECT_TRUE(shows(s, "╒" + repeat("═", 78) + "╕", 1, 2, YELLOW_ON_BLUE));
    EXPECT_TRUE(shows(s, "╘" + repeat("═", 78) + "╛", 1, 24, YELLOW_ON_BLUE));
    for (int row = 3; row <= 23; ++row) {
        EXPECT_TRUE(shows(s, "│", 1, row, YELLOW_ON_BLUE));
        EXPECT_TRUE(shows(s, "│", 80, row, YELLOW_ON_BLUE));
    }
    EXPECT_TRUE(shows(s, repeat(" ", 78), 2, 20, YELLOW_ON_BLUE));
    EXPECT_TRUE(shows(s, "      " + HINT + "      ", 1, 25, BLACK_ON_GREY));

    // "/H": the help panel over the form; other keys leave it, ESC closes it
    // and puts back every cell it covered, "/H" in the input field included.
    ASSERT_NO_FATAL_FAILURE(run_steps(23, {{{typed("/h")}, "/H", 25, 0}}));
    auto form = screen();
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_until([&] {
        return row_shows(21, 32, HELP_CLOSE_TEXT) && !session->cursor().visible;
    })) << "the help panel, cursor hidden";
    s = screen();
    EXPECT_TRUE(shows(s, "VARNETT Format", 26, 5, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(s, "Help Screen", 34, 6, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(s, repeat("─", 41), 20, 7, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(s, "INPUT File", 20, 11, YELLOW_ON_GREEN));
    EXPECT_TRUE(shows(s, "Type in INPUT file name, use", 33, 11, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(s, "Quit", 20, 19, YELLOW_ON_GREEN));
    EXPECT_TRUE(shows(s, "Type /Q, then press ENTER.  ", 33, 19, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(s, HELP_CLOSE_TEXT, 32, 21, WHITE_ON_GREEN));
    EXPECT_TRUE(shows(s, "   ┌", 14, 4, BLACK_ON_GREEN));
    EXPECT_TRUE(shows(s, "┘   ", 63, 22, BLACK_ON_GREEN));
    session->send_text("x");
    session->send_key("Enter");
    session->send_key("Left");
    session->send_escape();
    ASSERT_TRUE(session->wait_until([&] {
        tmux_cursor c = session->cursor();
        return !row_shows(5, 26, "VARNETT Format") && c.visible && c.col0 == 22 && c.row0 == 8;
    })) << "the help panel closed on ESC, editing again from the first cell";
    EXPECT_TRUE(same_cells(form, screen(), 1, 1, 80, 25)) << "the form as it was";
    EXPECT_EQ(bells(), 0) << "the keys went to the help panel, not the field";

    // One conversion, then the again prompt.
    const std::vector<key_step> names = {
        {{key("DC"), key("DC")}, "", 23, 0},
        {{typed("letter.txt")}, "LETTER.TXT", 33, 0},
    };
    ASSERT_NO_FATAL_FAILURE(run_steps(23, names));
    session->send_key("Tab");
    ASSERT_NO_FATAL_FAILURE(run_steps(45, {{{typed("copy.txt")}, "COPY.TXT", 53, 0}}));
    auto before_conversion = screen();
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    s = screen();
    EXPECT_TRUE(shows(s, repeat(" ", 49), 16, 16, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "  ╔" + repeat("═", 43) + "╗  ", 16, 17, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "║   Do you want to shoot another Document", 18, 18, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "║       ENTER = Continue   ESC = Quit", 18, 19, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "  ╚" + repeat("═", 43) + "╝  ", 16, 20, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, repeat(" ", 49), 16, 21, WHITE_ON_RED));
    EXPECT_TRUE(shows(s, "      " + HINT + "      ", 1, 25, BLACK_ON_GREY));
    EXPECT_TRUE(same_cells(before_conversion, s, 1, 1, 80, 15)) << "the form above the prompt";
    EXPECT_FALSE(session->cursor().visible);
    EXPECT_EQ(read_file(session->workdir() + "/COPY.TXT"), expected_records(letter));

    // Other keys are ignored; ENTER starts a clean cycle over the work area
    // as it was before the conversion.
    session->send_text("x");
    session->send_key("F1");
    session->send_key("Enter");
    ASSERT_TRUE(wait_for_form()) << "the second cycle";
    s = screen();
    EXPECT_TRUE(shows(s, repeat(" ", 12), 23, 9, WHITE_ON_BLACK)) << "empty input field";
    EXPECT_TRUE(shows(s, repeat(" ", 12), 45, 9, WHITE_ON_BLACK)) << "empty output field";
    EXPECT_TRUE(same_cells(before_conversion, s, 1, 10, 80, 15)) << "below the fields";

    // A second conversion, and ENTER at its prompt for a third.
    ASSERT_NO_FATAL_FAILURE(run_steps(23, {{{typed("letter.txt")}, "LETTER.TXT", 33, 0}}));
    session->send_key("Tab");
    ASSERT_NO_FATAL_FAILURE(run_steps(45, {{{typed("again.txt")}, "AGAIN.TXT", 54, 0}}));
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(read_file(session->workdir() + "/AGAIN.TXT"), expected_records(letter));
    session->send_key("Enter");
    ASSERT_TRUE(wait_for_form()) << "the third cycle";

    // The third conversion; ESC at its prompt ends the run with the farewell.
    ASSERT_NO_FATAL_FAILURE(run_steps(23, {{{typed("letter.doc")}, "LETTER.DOC", 33, 0}}));
    session->send_key("Tab");
    ASSERT_NO_FATAL_FAILURE(run_steps(45, {{{typed("notes.txt")}, "NOTES.TXT", 54, 0}}));
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT, std::chrono::seconds(20)));
    EXPECT_EQ(read_file(path("NOTES.TXT")), record_of("Dear reader,") +
                                                record_of(" this is " + std::string(71, 'x')) +
                                                record_of(std::string(14, 'x')));
    session->send_escape();
    ASSERT_TRUE(session->wait_for_text("A Contribution of $ 5.00"));
    expected_screen farewell;
    farewell.fill(" ", 1, 1, 80, 25, BLACK_ON_BLACK);
    draw_contribution_panel(&farewell, 21, 6, GREY_ON_GREY);
    int pid = session->program_pid();
    bool farewell_seen = session->wait_until(
        [&] { return kill(pid, 0) == 0 && bool(screen_matches(screen(), farewell)); });
    EXPECT_TRUE(farewell_seen) << "the farewell on a black screen: "
                               << screen_matches(screen(), farewell).message();
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
    // From the prompt's row 23 down in the terminal's own colours, so that
    // the prompt's cursor shows there.
    expected_screen last = farewell;
    for (int row = 23; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col)
            last.at(col, row) = expected_cell{
                " ", TMUX_DEFAULT_COLOUR, TMUX_DEFAULT_COLOUR, false, false, true, true, true,
                true};
    EXPECT_TRUE(screen_matches(screen(), last)) << "the last screen stays above the prompt";
    EXPECT_EQ(read_file(session->workdir() + "/AGAIN.TXT"), expected_records(letter));
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

TEST_F(SessionE2E, TruecolorTerminalsGetTheExactCgaColours) {
    tmux_options options;
    options.colorterm = "truecolor";
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_TRUE(session->wait_until([&] { return row_shows(3, 19, "V A R N E T T"); }));
    auto s = screen();
    constexpr auto rgb = colour_mode::truecolor;
    EXPECT_TRUE(shows(s, "╒═", 15, 2, BLUE_ON_GREY, rgb));
    EXPECT_TRUE(shows(s, INTRO_KEY_TEXT, 10, 21, YELLOW_ON_BLUE, rgb));
    EXPECT_EQ(cell_at(s, 15, 2).fg, tmux_rgb(0x00, 0x00, 0xAA));
    EXPECT_EQ(cell_at(s, 15, 2).bg, tmux_rgb(0xAA, 0xAA, 0xAA));
    ASSERT_NO_FATAL_FAILURE(pass_opening());

    s = screen();
    EXPECT_TRUE(shows(s, " V A R N E T T ", 18, 1, WHITE_ON_RED, rgb));
    EXPECT_TRUE(shows(s, "     ", 1, 1, BLACK_ON_GREY, rgb));
    EXPECT_TRUE(shows(s, "╒══", 1, 2, YELLOW_ON_BLUE, rgb));
    EXPECT_TRUE(shows(s, "   ", 30, 20, YELLOW_ON_BLUE, rgb));
    EXPECT_TRUE(shows(s, "INPUT   File", 23, 8, BLUE_ON_CYAN, rgb));
    EXPECT_TRUE(shows(s, repeat(" ", 12), 23, 9, WHITE_ON_BLACK, rgb));
    EXPECT_EQ(cell_at(s, 30, 20).bg, tmux_rgb(0x00, 0x00, 0xAA)) << "blue work area";
    EXPECT_EQ(cell_at(s, 1, 2).fg, tmux_rgb(0xFF, 0xFF, 0x55)) << "yellow frame";
    EXPECT_EQ(cell_at(s, 20, 1).bg, tmux_rgb(0xAA, 0x00, 0x00)) << "red band";
    EXPECT_EQ(cell_at(s, 20, 1).fg, tmux_rgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(cell_at(s, 3, 1).bg, tmux_rgb(0xAA, 0xAA, 0xAA)) << "grey banner";
    EXPECT_EQ(cell_at(s, 3, 1).fg, tmux_rgb(0x00, 0x00, 0x00));

    // "/Q" in the output field ends the run as well.
    session->send_key("Tab");
    ASSERT_NO_FATAL_FAILURE(run_steps(45, {{{typed("/q")}, "/Q", 47, 0}}));
    session->send_key("Enter");
    ASSERT_NO_FATAL_FAILURE(expect_clean_end());
}

} // namespace
