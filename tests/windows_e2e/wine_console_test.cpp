// What wine's console shows of a Windows program in a tmux pane, and what
// keys sent through tmux become, checked with console_probe: the facts the
// harness (wine_console.h) is built on. A newer wine that changes one of
// them fails here first, before the tests of varnett.exe do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/terminal_screen.h"
#include "windows_e2e/wine_console.h"

namespace {

constexpr int PROBE_EXIT_STATUS = 3;

class WineConsole : public wine_test {
  protected:
    std::string needed_program() const override { return windows_probe_exe(); }

    // The probe started, its screen drawn: the last cell's Z is the last
    // one it writes.
    void start_probe(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"probe.log"};
        args.insert(args.end(), options.begin(), options.end());
        auto started = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(start_under_wine(windows_probe_exe(), args));
        ASSERT_TRUE(session->wait_until([&] { return log_has("drawn 1"); }, WINE_START_DEADLINE))
            << log();
        ASSERT_TRUE(session->wait_until([&] {
            auto cells = session->cells();
            return cells.size() >= 25 && cell_at(cells, 80, 25).glyph == "Z";
        }));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::cout << "under wine, the probe's screen after " << took.count() << " ms\n";
    }

    std::string log() const { return read_file(path("probe.log")); }
    bool log_has(const std::string& line) const {
        return log().find(line + "\n") != std::string::npos;
    }
    // The log, line by line.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string text = log();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // Sends a key and returns the log lines it gave, once the probe has
    // logged one with `last` in it (empty at the deadline).
    std::vector<std::string> lines_of_key(const std::string& key, const std::string& last) {
        size_t before = log_lines().size();
        send_wine_key(*session, key);
        std::vector<std::string> lines;
        session->wait_until(
            [&] {
                auto all = log_lines();
                lines.assign(all.begin() + static_cast<long>(std::min(before, all.size())),
                             all.end());
                for (const auto& line : lines)
                    if (line.find(last) != std::string::npos) return true;
                return false;
            },
            std::chrono::seconds(10));
        return lines;
    }
    void quit_probe() {
        session->send_key("q");
        ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(20))) << log();
        EXPECT_EQ(session->exit_status(), PROBE_EXIT_STATUS);
    }
};

// The attribute of each of the probe's cells, as it draws them.
uint8_t probe_attribute(int col0, int row0) {
    static const uint8_t RUNS[] = {0x1E, 0x1E, 0x17, 0x1E, 0x1E, 0x0E, 0x0E, 0x4F, 0x0E};
    if (row0 < 16 && col0 < 32) return static_cast<uint8_t>(row0 * 16 + col0 / 2);
    if (row0 == 16 && col0 < 9) return RUNS[col0];
    if (row0 == 17 && col0 < 11) return 0x1E;
    if (row0 == 24 && col0 == 79) return 0x4F;
    return 0x07;
}

std::string probe_glyph(int col0, int row0) {
    static const char* const GLYPHS[] = {"╔", "═", "╗", "║", "╚", "╝", "░", "▒", "▓", "☺", "é"};
    if (row0 < 16 && col0 < 32)
        return col0 % 2 ? "█" : std::string(1, "0123456789ABCDEF"[col0 / 2]);
    if (row0 == 16 && col0 < 9) return std::string(1, static_cast<char>('a' + col0));
    if (row0 == 17 && col0 < 11) return GLYPHS[col0];
    if (row0 == 24 && col0 == 79) return "Z";
    return " ";
}

// Every cell as wine draws the whole screen at once, row by row, from its
// start: the 16 colours, the grey reset and the backgrounds it loses.
::testing::AssertionResult probe_screen_shown(const screen_cells& cells) {
    wine_pen pen;
    int wrong = 0;
    std::string first;
    for (int row0 = 0; row0 < 25; ++row0)
        for (int col0 = 0; col0 < 80; ++col0) {
            wine_colours colours = wine_draw(&pen, probe_attribute(col0, row0));
            auto shown = wine_cell_shows(cell_at(cells, col0 + 1, row0 + 1),
                                         probe_glyph(col0, row0), colours);
            if (shown) continue;
            if (wrong++ == 0)
                first = "column " + std::to_string(col0 + 1) + " row " + std::to_string(row0 + 1) +
                        ": " + shown.message();
        }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " cells differ, the first at " << first;
}

TEST_F(WineConsole, CellsInSixteenColoursWithTheGreyReset) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    EXPECT_TRUE(probe_screen_shown(session->cells()));
    // The model itself: a grey foreground loses the blue background of the
    // cells after it, and a black background is sent after a blue one.
    auto cells = session->cells();
    EXPECT_EQ(cell_at(cells, 4, 17).bg, TMUX_DEFAULT_COLOUR);
    EXPECT_EQ(cell_at(cells, 6, 17).bg, ansi_colour(0));
    tmux_cursor cursor = session->cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.col0, 40);
    EXPECT_EQ(cursor.row0, 20);
}

struct key_case {
    const char* tmux_key; // as send_wine_key takes it
    const char* record;   // the key-down record the probe logs
};

const key_case KEY_CASES[] = {
    {"Up", "key down vk 26 scan 48 char 0000 state 000"},
    {"Down", "key down vk 28 scan 50 char 0000 state 000"},
    {"Left", "key down vk 25 scan 4b char 0000 state 000"},
    {"Right", "key down vk 27 scan 4d char 0000 state 000"},
    {"Home", "key down vk 24 scan 47 char 0000 state 000"},
    {"End", "key down vk 23 scan 4f char 0000 state 000"},
    {"IC", "key down vk 2d scan 52 char 0000 state 000"},
    {"DC", "key down vk 2e scan 53 char 0000 state 000"},
    {"F1", "key down vk 70 scan 3b char 0000 state 000"},
    {"Enter", "key down vk 0d scan 1c char 000d state 000"},
    // Windows gives Esc the character 1B; wine gives none.
    {"Escape", "key down vk 1b scan 01 char 0000 state 000"},
    {"BSpace", "key down vk 08 scan 0e char 0008 state 000"},
    {"Tab", "key down vk 09 scan 0f char 0009 state 000"},
    {"PPage", "key down vk 21 scan 49 char 0000 state 000"},
    {"NPage", "key down vk 22 scan 51 char 0000 state 000"},
    {"a", "key down vk 41 scan 1e char 0061 state 000"},
};

TEST_F(WineConsole, KeysArriveAsRecordsWithThePcScanCodes) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    for (const key_case& key : KEY_CASES) {
        auto lines = lines_of_key(key.tmux_key, "key up");
        ASSERT_GE(lines.size(), 2u) << key.tmux_key << ": no records\n" << log();
        EXPECT_EQ(lines[0].substr(0, lines[0].rfind(" repeat")), key.record) << key.tmux_key;
        EXPECT_EQ(lines.size(), 2u) << key.tmux_key << ": more records than down and up";
    }
    EXPECT_TRUE(session->wait_until([&] { return session->row_text(22).rfind("keys 16", 0) == 0; },
                                    std::chrono::seconds(5)));
}

// The reason send_wine_key sends an xterm's Home and End: tmux's own
// (ESC [1~, ESC [4~) arrive with virtual key 0 and scan code 0.
TEST_F(WineConsole, TmuxOwnHomeAndEndArriveAsVirtualKeyZero) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    for (const char* key : {"Home", "End"}) {
        size_t before = log_lines().size();
        session->send_key(key);
        ASSERT_TRUE(session->wait_until([&] { return log_lines().size() >= before + 2; })) << key;
        EXPECT_EQ(log_lines()[before].substr(0, 42), "key down vk 00 scan 00 char 0000 state 000")
            << key;
    }
}

TEST_F(WineConsole, CtrlCReachesTheHandlerAndNoKeyRecord) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    auto lines = lines_of_key("C-c", "control");
    ASSERT_FALSE(lines.empty()) << log();
    EXPECT_EQ(lines.back(), "control 0"); // CTRL_C_EVENT
    for (const auto& line : lines) EXPECT_EQ(line.rfind("key", 0), std::string::npos) << line;
    // The program goes on reading keys.
    EXPECT_FALSE(lines_of_key("a", "key up").empty());
}

// wine sends no WINDOW_BUFFER_SIZE_EVENT (event 4) when the pane changes
// size: a program under wine cannot see a resize.
TEST_F(WineConsole, ResizeOfThePaneGivesNoEvent) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    session->resize(100, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->resize(60, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->resize(80, 25);
    auto lines = lines_of_key("a", "key up");
    ASSERT_FALSE(lines.empty()) << log();
    for (const auto& line : lines) EXPECT_EQ(line.rfind("event", 0), std::string::npos) << line;
}

// The colour table can be set back and forth but changes nothing the pane
// shows: wine sends colour numbers. Windows's habit of setting the window
// one cell larger fails under wine.
TEST_F(WineConsole, ColourTableIsTakenButNotShown) {
    ASSERT_NO_FATAL_FAILURE(start_probe({"table"}));
    EXPECT_TRUE(log_has("table set: window+1 0 (error 87), as read 1")) << log();
    EXPECT_TRUE(log_has("table 000000 000000 000000 000000 000000 000000 000000 000000 000000 "
                        "000000 000000 000000 000000 000000 000000 000000"))
        << log();
    EXPECT_TRUE(probe_screen_shown(session->cells()));
    ASSERT_NO_FATAL_FAILURE(quit_probe());
}

// A BEL written to the console never reaches the pane under wine, while
// Beep() rings the pane's bell.
TEST_F(WineConsole, BellOnlyFromBeep) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    count_bells(*session);
    ASSERT_FALSE(lines_of_key("b", "key up").empty());
    EXPECT_FALSE(session->wait_until([&] { return bells(*session) > 0; }, std::chrono::seconds(1)))
        << "a BEL through the console";
    ASSERT_FALSE(lines_of_key("B", "key up").empty());
    EXPECT_TRUE(session->wait_until([&] { return bells(*session) == 1; })) << "Beep()";
    ASSERT_NO_FATAL_FAILURE(quit_probe());
}

// At its end the program's last screen and cursor stay in the pane as it
// left them, and the pane's modes are as before: giving the console back
// is the program's own work.
TEST_F(WineConsole, LastScreenAndCursorStayAfterTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    ASSERT_NO_FATAL_FAILURE(quit_probe());
    EXPECT_TRUE(pane_modes_given_back(*session));
    EXPECT_TRUE(probe_screen_shown(session->cells()));
    tmux_cursor cursor = session->cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.col0, 40);
    EXPECT_EQ(cursor.row0, 20);
}

TEST_F(WineConsole, HiddenCursorStaysHiddenAfterTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start_probe({"hidden"}));
    EXPECT_FALSE(session->cursor().visible);
    ASSERT_NO_FATAL_FAILURE(quit_probe());
    EXPECT_FALSE(session->cursor().visible);
}

} // namespace
