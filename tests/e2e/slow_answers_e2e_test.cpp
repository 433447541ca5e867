// The terminal's answers at start on a slow link: a pseudo-terminal between
// tmux and the program answers its questions as kitty or xterm does, at
// once or late, or not at all. However late the answers come, by the end of
// the opening the screen is the same as with answers at once, the terminal
// is left in the same state at the end, and the keys typed while the answers
// were on their way are all taken.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/screen_texts.h"
#include "support/terminal_screen.h"
#include "support/tmux.h"

namespace {

constexpr const char* PROXY = ANSWER_PROXY_BINARY;

// What the terminal is left with, read from every byte the program wrote, in
// order: kitty's keyboard mode stack, the cursor's style and colour, and
// the modes the program sets, each "untouched" where it never sent one.
struct terminal_state {
    int pushes = 0;
    int stack = 0;
    std::string style = "untouched";
    std::string colour = "untouched";
    std::string synchronized = "untouched";
    std::string autowrap = "untouched";
    std::string cursor = "untouched";

    bool operator==(const terminal_state&) const = default;
};

void PrintTo(const terminal_state& s, std::ostream* out) {
    *out << "kitty pushes " << s.pushes << ", stack " << s.stack << "; style " << s.style
         << "; colour " << s.colour << "; synchronized " << s.synchronized << "; autowrap "
         << s.autowrap << "; cursor " << s.cursor;
}

// The end of an escape sequence from at: a CSI to its final byte, an OSC or
// DCS to its string terminator.
size_t sequence_end(const std::string& bytes, size_t at) {
    if (at + 1 >= bytes.size()) return bytes.size();
    char kind = bytes[at + 1];
    if (kind == '[') {
        size_t i = at + 2;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        return i + 1;
    }
    if (kind == ']' || kind == 'P') {
        size_t st = bytes.find("\x1b\\", at + 2);
        return st == std::string::npos ? bytes.size() : st + 2;
    }
    return at + 2;
}

terminal_state state_at_exit(const std::string& bytes) {
    terminal_state s;
    for (size_t at = bytes.find('\x1b'); at != std::string::npos; at = bytes.find('\x1b', at + 1)) {
        size_t end = sequence_end(bytes, at);
        std::string seq = bytes.substr(at, end - at);
        if (seq.rfind("\x1b[>", 0) == 0 && seq.back() == 'u') {
            ++s.pushes;
            ++s.stack;
        } else if (seq == "\x1b[<u") {
            --s.stack;
        } else if (seq.size() > 4 && seq.compare(seq.size() - 2, 2, " q") == 0) {
            s.style = seq.substr(2, seq.size() - 4);
        } else if (seq == "\x1b]112\x1b\\") {
            s.colour = "the terminal's own";
        } else if (seq.rfind("\x1b]12;", 0) == 0 && seq != "\x1b]12;?\x1b\\") {
            s.colour = seq.substr(5, seq.size() - 7);
        } else if (seq == "\x1b[?2026h" || seq == "\x1b[?2026l") {
            s.synchronized = seq.back() == 'h' ? "on" : "off";
        } else if (seq == "\x1b[?7h" || seq == "\x1b[?7l") {
            s.autowrap = seq.back() == 'h' ? "on" : "off";
        } else if (seq == "\x1b[?25h" || seq == "\x1b[?25l") {
            s.cursor = seq.back() == 'h' ? "shown" : "hidden";
        }
        at = end - 1;
    }
    return s;
}

// The form's cells but the clock's, with the cursor.
struct form_view {
    std::vector<std::string> cells;
    tmux_cursor cursor{-1, -1, false};
};

form_view read_form(const tmux_session& session) {
    form_view view;
    auto grid = session.cells();
    for (size_t row = 0; row < grid.size(); ++row)
        for (size_t col = 0; col < grid[row].size(); ++col) {
            const tmux_cell& c = grid[row][col];
            bool clock = row == 0 && ((col >= 5 && col < 15) || (col >= 65 && col < 73));
            view.cells.push_back((clock ? std::string("?") : c.glyph) + " " + colour_name(c.fg) +
                                 " " + colour_name(c.bg) + (c.underline ? " underlined" : ""));
        }
    view.cursor = session.cursor();
    return view;
}

// The first cell that differs, or empty.
std::string first_difference(const form_view& a, const form_view& b) {
    if (a.cells.size() != b.cells.size()) return "the sizes differ";
    for (size_t i = 0; i < a.cells.size(); ++i)
        if (a.cells[i] != b.cells[i])
            return "column " + std::to_string(i % 80 + 1) + ", row " + std::to_string(i / 80 + 1) +
                   ": " + a.cells[i] + " against " + b.cells[i];
    if (a.cursor.col0 != b.cursor.col0 || a.cursor.row0 != b.cursor.row0 ||
        a.cursor.visible != b.cursor.visible)
        return "the cursor";
    return "";
}

struct run_result {
    bool reached_form = false;
    form_view form;
    terminal_state state;
    int status = -1;
    std::string failure;
};

bool wait_for_file(const std::string& path, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!file_exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One run: the keys of the whole opening and a name for the input field
// typed as soon as the program has asked, then, at the form, the form read
// and the run ended with /Q.
run_result run_with_answers(const std::string& terminal, const std::string& term, int delay_ms) {
    run_result result;
    tmux_options options;
    options.term = term;
    options.args = {terminal, std::to_string(delay_ms), "program.log", varnett_binary()};
    tmux_session session(PROXY, options);
    if (!session.started()) {
        result.failure = "tmux did not start";
        return result;
    }
    if (!wait_for_file(session.workdir() + "/asked", std::chrono::seconds(10))) {
        result.failure = "the program asked nothing";
        return result;
    }
    session.send_text("  abc");
    result.reached_form = session.wait_until(
        [&] {
            return session.screen_contains(FORM_HINT_TEXT) &&
                   field_shows(session, INPUT_COL0, "ABC");
        },
        std::chrono::seconds(20));
    if (!result.reached_form) {
        result.failure = "the form with ABC did not come:\n" + session.dump();
        return result;
    }
    // The screen the answers make shows at the latest one frame after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    result.form = read_form(session);
    for (int i = 0; i < 3; ++i) session.send_key("BSpace");
    session.send_text("/q");
    session.send_key("Enter");
    if (!session.wait_for_exit(std::chrono::seconds(20))) {
        result.failure = "the program did not end";
        return result;
    }
    result.status = session.exit_status();
    result.state = state_at_exit(read_file(session.workdir() + "/program.log"));
    return result;
}

struct slow_case {
    const char* name;
    const char* answers; // kitty, xterm or silent
    const char* term;
    int delay_ms;
};

void PrintTo(const slow_case& c, std::ostream* out) {
    *out << c.name;
}

// The terminal state that answers at once leave, as the program documents
// it: for kitty its keyboard mode pushed and popped, its blinking block
// (reported as 1, given back as 0) and its colour given back; for xterm its
// style 2 and its own colour; a terminal that says nothing keeps its cursor
// as it was.
terminal_state documented_state(const std::string& answers) {
    terminal_state s;
    s.autowrap = "on";
    s.cursor = "shown";
    if (answers == "kitty") {
        s.pushes = 1;
        s.style = "0";
        s.colour = "rgb:cccc/cccc/cccc";
        s.synchronized = "off";
    } else if (answers == "xterm") {
        s.style = "2";
        s.colour = "the terminal's own";
    }
    return s;
}

class SlowAnswersE2E : public testing::TestWithParam<slow_case> {
  protected:
    void SetUp() override {
        if (!tmux_installed()) GTEST_SKIP() << "skipped: install tmux";
    }
};

TEST_P(SlowAnswersE2E, TheSameScreenAndTerminalStateAsAnswersAtOnce) {
    const slow_case& c = GetParam();
    run_result fast = run_with_answers(c.answers, c.term, 0);
    ASSERT_TRUE(fast.failure.empty()) << "answers at once: " << fast.failure;
    run_result slow = run_with_answers(c.answers, c.term, c.delay_ms);
    ASSERT_TRUE(slow.failure.empty()) << "answers late: " << slow.failure;
    EXPECT_EQ(first_difference(slow.form, fast.form), "") << "the form at the end of the opening";
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(fast.state, documented_state(c.answers)) << "answers at once";
    EXPECT_EQ(slow.state, fast.state) << "the terminal at the end";
}

// The exact colours where the terminal gave back the 24-bit colour, the
// palette its TERM names where it said nothing.
TEST_P(SlowAnswersE2E, TheFormIsInTheColoursTheAnswersAllow) {
    const slow_case& c = GetParam();
    run_result slow = run_with_answers(c.answers, c.term, c.delay_ms);
    ASSERT_TRUE(slow.failure.empty()) << slow.failure;
    // Column 1 of row 2, the work area's yellow frame on blue.
    const std::string& frame_cell = slow.form.cells[80];
    bool exact = std::string(c.answers) != "silent";
    EXPECT_EQ(frame_cell, std::string(exact ? "╒ #FFFF55 #0000AA" : "╒ 11 4")) << frame_cell;
}

INSTANTIATE_TEST_SUITE_P(
    Delays, SlowAnswersE2E,
    testing::Values(slow_case{"KittyAfter300ms", "kitty", "xterm-kitty", 300},
                    slow_case{"KittyAfter1500ms", "kitty", "xterm-kitty", 1500},
                    slow_case{"XtermAfter300ms", "xterm", "xterm", 300},
                    slow_case{"XtermAfter1500ms", "xterm", "xterm", 1500},
                    slow_case{"SilentTerminal", "silent", "xterm", 1500}),
    [](const testing::TestParamInfo<slow_case>& c) { return std::string(c.param.name); });

} // namespace
