// The real program in a real terminal (tmux): taking the terminal over,
// giving it back on every way out, stop and resume, resize, and the colours
// and glyphs the terminal ends up showing.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/terminal_screen.h"
#include "support/tmux.h"

namespace {

const char* const BINARY = varnett_binary();

// Rows 1 to 25 of the pane, the program's screen.
std::vector<std::string> program_rows(const tmux_session& session) {
    auto rows = session.text();
    rows.resize(25);
    return rows;
}

class TerminalE2E : public e2e_test {};

TEST(TerminalStart, WithoutATerminalSaysSoAndTouchesNothing) {
    int status = 0;
    // A TERM that names a real terminal: TERM=dumb has a refusal of its own.
    const std::string program = std::string("TERM=xterm '") + BINARY + "'";
    std::string out = run_command(program + " </dev/null 2>/dev/null", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "") << "nothing is written to standard output";
    std::string err = run_command(program + " </dev/null 2>&1 >/dev/null");
    EXPECT_EQ(err, "VARNETT needs an interactive terminal\n");
}

TEST_F(TerminalE2E, TakesTheTerminalInRawModeAndDrawsAtTheTopLeft) {
    tmux_options wide;
    wide.width = 100;
    wide.height = 30;
    ASSERT_NO_FATAL_FAILURE(start(wide));
    EXPECT_NE(session->stty_now(), session->stty_before()) << "raw mode while running";
    std::string modes = run_command("stty -a < " + shell_quote(session->pane_tty()));
    EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find("-echo "), std::string::npos) << modes;
    EXPECT_NE(modes.find("-isig"), std::string::npos) << modes;
    EXPECT_NE(modes.find("-ixon"), std::string::npos) << modes;
    EXPECT_NE(modes.find("-opost"), std::string::npos) << modes;
    // Outside the 80x25 cells the larger window stays blank.
    auto rows = session->text();
    ASSERT_GE(rows.size(), 30u);
    for (size_t row = 25; row < 30; ++row)
        EXPECT_EQ(rows[row].find_first_not_of(' '), std::string::npos) << row;
    auto cells = session->cells();
    for (int row = 0; row < 25; ++row)
        for (int col = 80; col < 100; ++col)
            EXPECT_EQ(cells[row][col].glyph, " ") << row << "," << col;
}

// --- Every ending signal gives the terminal back ------------------------------------------

std::string signal_name(int signal_number) {
    switch (signal_number) {
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    case SIGINT: return "INT";
    case SIGQUIT: return "QUIT";
    case SIGABRT: return "ABRT";
    case SIGSEGV: return "SEGV";
    default: return std::to_string(signal_number);
    }
}

class TerminalSignalE2E : public TerminalE2E, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalSignalE2E, RestoresTheTerminalAndEndsAsTheSignalSays) {
    tmux_options tall;
    tall.height = 30; // room below the screen for the shell's prompt
    ASSERT_NO_FATAL_FAILURE(start(tall));
    auto shown = program_rows(*session);
    int signal_number = GetParam();
    ASSERT_TRUE(session->send_signal(signal_number));
    ASSERT_TRUE(session->wait_for_exit()) << "the program did not end";
    EXPECT_EQ(session->exit_status(), 128 + signal_number);
    EXPECT_FALSE(session->stty_before().empty());
    EXPECT_EQ(session->stty_after(), session->stty_before());
    // The shell's own output ("Terminated") starts below the 25 rows, so the
    // last screen stays whole.
    EXPECT_EQ(program_rows(*session), shown);
    tmux_cursor c = session->cursor();
    EXPECT_TRUE(c.visible);
    EXPECT_GE(c.row0, 25);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignalE2E,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV),
                         [](const auto& test) { return signal_name(test.param); });

TEST_F(TerminalE2E, CtrlCAtTheOpeningsKeyWaitEndsWithTheTerminalRestored) {
    tmux_options tall;
    tall.height = 30;
    ASSERT_NO_FATAL_FAILURE(start(tall));
    ASSERT_TRUE(session->wait_for_text(INTRO_KEY_TEXT)) << "the opening waits for a key";
    session->send_key("C-c");
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->exit_status(), 130);
    EXPECT_EQ(session->stty_after(), session->stty_before());
    EXPECT_GE(session->cursor().row0, 25);
}

// "/H", ENTER and Ctrl-C typed at once: the help panel asked for is on the
// screen the program leaves behind when Ctrl-C ends it.
TEST_F(TerminalE2E, CtrlCTypedAheadEndsWithTheHelpPanelItAskedForShown) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pass_opening());
    ASSERT_TRUE(wait_for_form());
    session->send_bytes("/h\r\x03");
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->exit_status(), 130);
    EXPECT_TRUE(session->screen_contains("Help Screen")) << session->dump();
}

TEST_F(TerminalE2E, QuitFromTheFormLeavesTheLastScreenAndASaneTerminal) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string hint = "Type INPUT File and push ENTER, then Type OUTPUT File and Push ENTER";
    // Through the opening's panels: one key each, the next only once the
    // screen has changed, so that no key is left over for the form.
    for (int panel = 0; panel < 20 && !session->screen_contains(hint); ++panel) {
        auto before = session->text();
        session->send_key("Space");
        session->wait_until([&] { return session->text() != before; });
    }
    ASSERT_TRUE(session->screen_contains(hint)) << "the form did not come";
    session->send_key("Tab");
    session->send_text("/q");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30))) << "farewell and end";
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_EQ(session->stty_after(), session->stty_before());
    EXPECT_TRUE(session->cursor().visible);
}

// --- Stop and resume ------------------------------------------------------------------------

TEST_F(TerminalE2E, StopGivesTheTerminalBackAndResumeDrawsTheWholeScreen) {
    tmux_options tall;
    tall.height = 30;
    ASSERT_NO_FATAL_FAILURE(start(tall));
    auto shown = program_rows(*session);
    std::string running_modes = session->stty_now();
    ASSERT_TRUE(session->send_signal(SIGTSTP));
    ASSERT_TRUE(session->wait_until([&] { return session->program_stopped(); }));
    EXPECT_EQ(session->stty_now(), session->stty_before()) << "cooked mode while stopped";
    EXPECT_TRUE(session->cursor().visible);

    // Another program draws over the screen while this one is stopped.
    session->scribble("\x1b[H\x1b[2Jsomething else was here\r\n");
    ASSERT_TRUE(session->send_signal(SIGCONT));
    ASSERT_TRUE(session->wait_until([&] { return program_rows(*session) == shown; }))
        << "the whole screen comes back";
    EXPECT_EQ(session->stty_now(), running_modes) << "raw mode again";
    EXPECT_FALSE(session->screen_contains("something else"));

    ASSERT_TRUE(session->send_signal(SIGTERM));
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

// --- Window size --------------------------------------------------------------------------------

TEST_F(TerminalE2E, TooSmallWindowShowsANoticeAndTheScreenComesBackWhole) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto shown = program_rows(*session);
    session->resize(72, 20);
    ASSERT_TRUE(session->wait_for_text("VARNETT needs a terminal of at least 80x25; this one is"))
        << session->dump();
    EXPECT_TRUE(session->screen_contains("72x20"));
    session->resize(80, 25);
    ASSERT_TRUE(session->wait_until([&] { return program_rows(*session) == shown; }))
        << session->dump();
}

TEST_F(TerminalE2E, HangupOfTheTerminalEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start());
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);
    // Closing the window: tmux hangs up the pane's terminal.
    session->tmux("kill-pane");
    bool ended = session->wait_until([&] { return kill(pid, 0) != 0; });
    EXPECT_TRUE(ended) << "the program is still running after the hangup";
}

// --- What the terminal shows -----------------------------------------------------------------

bool is_cga_rgb(int colour) {
    for (int pc = 0; pc < 16; ++pc)
        if (cga_rgb(pc) == colour) return true;
    return false;
}

TEST_F(TerminalE2E, SixteenColourModePaintsEveryCellInAnsiColours) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto cells = session->cells();
    ASSERT_GE(cells.size(), 25u);
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            const tmux_cell& cell = cells[row][col];
            EXPECT_TRUE(cell.fg >= 0 && cell.fg < 16) << row << "," << col << " fg " << cell.fg;
            EXPECT_TRUE(cell.bg >= 0 && cell.bg < 8) << row << "," << col << " bg " << cell.bg;
        }
}

TEST_F(TerminalE2E, TruecolorModePaintsEveryCellInCgaColours) {
    tmux_options options;
    options.colorterm = "truecolor";
    ASSERT_NO_FATAL_FAILURE(start(options));
    auto cells = session->cells();
    ASSERT_GE(cells.size(), 25u);
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            const tmux_cell& cell = cells[row][col];
            EXPECT_TRUE(is_cga_rgb(cell.fg)) << row << "," << col << std::hex << " fg " << cell.fg;
            EXPECT_TRUE(is_cga_rgb(cell.bg)) << row << "," << col << std::hex << " bg " << cell.bg;
        }
}

// Without UTF-8 the frames are drawn in the DEC line set, whose letters
// tmux keeps as they came (the double frame of the backdrop as single
// lines), and the full blocks as blanks in their foreground colour.
TEST_F(TerminalE2E, WithoutUtf8TheScreenIsPlainAsciiOfTheSameShape) {
    tmux_options options;
    options.lang = "C";
    ASSERT_NO_FATAL_FAILURE(start(options));
    auto rows = program_rows(*session);
    for (int row = 0; row < 25; ++row)
        for (unsigned char byte : rows[static_cast<size_t>(row)])
            ASSERT_LT(byte, 0x80) << "row " << row << ": " << rows[static_cast<size_t>(row)];
    for (int row = 0; row < 25; ++row)
        EXPECT_GE(rows[static_cast<size_t>(row)].size(), 80u) << "row " << row;
    EXPECT_EQ(rows[0].substr(0, 80), "l" + std::string(78, 'q') + "k") << "the backdrop's frame";
    auto cells = session->cells();
    ASSERT_GE(cells.size(), 25u);
    const tmux_cell& interior = cells[2][15]; // the intro panel's solid grey, column 16 of row 3
    EXPECT_EQ(interior.glyph, " ");
    EXPECT_EQ(interior.bg, 7) << "a blank on the block's grey";
    const tmux_cell& shadow = cells[2][12]; // its black shadow
    EXPECT_EQ(shadow.glyph, " ");
    EXPECT_EQ(shadow.bg, 0);
}

} // namespace
