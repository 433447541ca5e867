// The real program in the terminals users have, as tmux and a bare pseudo
// terminal stand in for them: keypad Enter as tmux and screen send it, the
// events of kitty's keyboard protocol and long terminal replies, the colour
// mode each TERM gets, cell by cell, and a TERM that cannot show the screen.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen/platform/terminal/cga_colours.h"
#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/terminal_screen.h"
#include "support/tmux.h"

namespace {

const char* const BINARY = varnett_binary();
// The notice with the size of the window the tests shrink it to.
constexpr const char* SMALL_NOTICE = "VARNETT needs 80x25; this is 60x15";

std::string pane_flag(const tmux_session& session, const char* flag) {
    std::string value = session.tmux(std::string("display -p '#{") + flag + "}'");
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

class TerminalKindsE2E : public e2e_test {
  public:
    // For the runs of the whole program in different terminals below.
    using e2e_test::reach_form;
    void start(const tmux_options& options = {}) {
        ASSERT_NO_FATAL_FAILURE(e2e_test::start(options));
        ASSERT_TRUE(session->wait_for_text(INTRO_KEY_TEXT)) << session->dump();
    }
    // The program has taken every byte sent so far and acted on it: it has
    // read them all, and it answers a resize sent after them (the notice,
    // then the whole screen again) only once it waits again. The screen it
    // then shows must be the one it showed before the bytes.
    void expect_bytes_taken_and_screen_kept(const expected_screen& before) {
        ASSERT_TRUE(session->wait_until([&] { return session->unread_input() == 0; }))
            << "the program read the bytes";
        session->resize(60, 15);
        ASSERT_TRUE(session->wait_for_text(SMALL_NOTICE));
        session->resize(80, 25);
        EXPECT_TRUE(wait_for_screen(*session, before)) << "the screen as it was";
    }
};

// --- Keypad Enter -------------------------------------------------------------------------

// Without the keypad's application mode tmux and screen send keypad Enter as
// LF, which the field editor refuses as Ctrl+J. In that mode it comes as
// ESC O M. The whole run, every ENTER from the keypad.
void run_with_keypad_enter(TerminalKindsE2E* test, tmux_session& session) {
    write_file(session.workdir() + "/letter.txt", "Dear reader,\r\n");
    ASSERT_NO_FATAL_FAILURE(test->reach_form());
    session.send_text("/h");
    session.send_key("KPEnter");
    ASSERT_TRUE(session.wait_for_text(HELP_CLOSE_TEXT)) << "keypad Enter opens the help";
    session.send_escape();
    ASSERT_TRUE(session.wait_until([&] { return !session.screen_contains(HELP_CLOSE_TEXT); }));
    session.send_key("DC");
    session.send_key("DC");
    session.send_text("letter.txt");
    session.send_key("KPEnter");
    ASSERT_TRUE(session.wait_until([&] { return field_shows(session, OUTPUT_COL0, ""); }))
        << "keypad Enter moves to the output field";
    session.send_text("copy.txt");
    session.send_key("KPEnter");
    ASSERT_TRUE(session.wait_for_text(AGAIN_PROMPT_TEXT, std::chrono::seconds(20)))
        << "keypad Enter converts";
    session.send_key("KPEnter");
    ASSERT_TRUE(session.wait_until([&] {
        return !session.screen_contains(AGAIN_PROMPT_TEXT) && field_shows(session, INPUT_COL0, "");
    })) << "keypad Enter at the again prompt starts a new cycle";
    session.send_text("/q");
    session.send_key("KPEnter");
    ASSERT_TRUE(session.wait_for_exit(std::chrono::seconds(20)));
    EXPECT_EQ(session.exit_status(), 0);
    EXPECT_EQ(pane_flag(session, "keypad_flag"), "0") << "the keypad's normal mode still";
    EXPECT_EQ(session.stty_after(), session.stty_before());
    std::ifstream copy(session.workdir() + "/COPY.TXT");
    EXPECT_TRUE(copy.good()) << "the conversion's output";
}

TEST_F(TerminalKindsE2E, KeypadEnterIsEnterAtTheFormAndTheAgainPromptInTmux) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The keypad stays in its normal mode: tmux sends keypad Enter as LF.
    EXPECT_EQ(pane_flag(*session, "keypad_flag"), "0") << "the keypad's normal mode while running";
    run_with_keypad_enter(this, *session);
}

// GNU screen as a user runs it in a terminal, here on nothing of the
// machine's or the user's own: its session's socket in a private folder
// (SCREENDIR) instead of the shared /run/screen, which only root may make
// where it is missing and which holds the user's other sessions; a
// screenrc of its own instead of /etc/screenrc and ~/.screenrc, whose
// bindings and terminal settings differ from machine to machine and user
// to user; HOME in the private folder. The session is ended however the
// test ends: closing the tmux window only detaches screen, and a detached
// session would keep the program running.
class gnu_screen_sandbox {
  public:
    gnu_screen_sandbox() {
        char dir_template[] = "/tmp/varnett-screen-XXXXXX";
        if (!mkdtemp(dir_template)) return;
        folder_ = dir_template;
        chmod(folder_.c_str(), 0700); // screen refuses a socket folder others may enter
        write_file(folder_ + "/screenrc", "startup_message off\n");
    }
    ~gnu_screen_sandbox() {
        if (folder_.empty()) return;
        run_command(environment() + " screen -S " + SESSION + " -X quit >/dev/null 2>&1");
        run_command("rm -rf " + shell_quote(folder_));
    }
    gnu_screen_sandbox(const gnu_screen_sandbox&) = delete;
    gnu_screen_sandbox& operator=(const gnu_screen_sandbox&) = delete;

    bool ready() const { return !folder_.empty(); }
    // env and its words that run the program in screen in this sandbox.
    std::vector<std::string> command_words(const std::string& screen,
                                           const std::string& program) const {
        return {"SCREENDIR=" + folder_,
                "SYSSCREENRC=/dev/null",
                "HOME=" + folder_,
                screen,
                "-c",
                folder_ + "/screenrc",
                "-q",
                "-S",
                SESSION,
                program};
    }

  private:
    static constexpr const char* SESSION = "varnett-e2e";
    std::string folder_;

    std::string environment() const {
        return "SCREENDIR=" + shell_quote(folder_) +
               " SYSSCREENRC=/dev/null HOME=" + shell_quote(folder_);
    }
};

// GNU screen inside tmux: the keypad in its normal mode, keypad Enter comes
// through screen as ENTER.
TEST_F(TerminalKindsE2E, KeypadEnterIsEnterInGnuScreen) {
    std::string screen = trim_line_end(run_command("command -v screen"));
    if (screen.empty()) GTEST_SKIP() << "skipped: install screen";
    gnu_screen_sandbox sandbox;
    ASSERT_TRUE(sandbox.ready());
    tmux_options options;
    options.term = "xterm-256color";
    options.args = sandbox.command_words(screen, BINARY);
    session = std::make_unique<tmux_session>("env", options);
    ASSERT_TRUE(session->started());
    ASSERT_TRUE(session->wait_for_text(INTRO_KEY_TEXT)) << session->dump();
    EXPECT_EQ(pane_flag(*session, "keypad_flag"), "1") << "passed on by screen";
    run_with_keypad_enter(this, *session);
}

// --- What the terminal sends without a key ---------------------------------------------------

// Replies longer than a key, sent as if a program before this one had asked.
const char* const LONG_REPLIES[] = {
    "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", // xterm 379's device attributes
    "\x1b[8;25;80t",                          // window size
    "\x1b[2;1;1;112;112;1;0x",                // terminal parameters
    "\x1bP1+r544e=787465726d\x1b\\",          // an XTGETTCAP answer
};

TEST_F(TerminalKindsE2E, LongRepliesAndKeyReleasesPassNoKeyWaitOfTheOpening) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(session->wait_until([&] { return intro_panel_drawn(*session); }));
    expected_screen intro = expected_screen::capture(*session);
    for (const char* reply : LONG_REPLIES) session->send_bytes(reply);
    session->send_bytes("\x1b[32;1:3u"); // kitty: Space released
    ASSERT_NO_FATAL_FAILURE(expect_bytes_taken_and_screen_kept(intro));
    EXPECT_TRUE(session->screen_contains(INTRO_KEY_TEXT)) << "still at the first key wait";
    EXPECT_FALSE(session->screen_contains(CONTRIBUTION_TEXT));

    // A press and its release are one key: the second wait is still to come.
    session->send_bytes(" \x1b[32;1:3u");
    ASSERT_TRUE(session->wait_for_text(CONTRIBUTION_TEXT));
    // The contribution panel drawn whole: its shadow's lowest row comes last.
    ASSERT_TRUE(session->wait_until([&] { return row_shows(24, 39, repeat("█", 33)); }));
    expected_screen contribution = expected_screen::capture(*session);
    for (const char* reply : LONG_REPLIES) session->send_bytes(reply);
    ASSERT_NO_FATAL_FAILURE(expect_bytes_taken_and_screen_kept(contribution));
    EXPECT_TRUE(session->screen_contains(CONTRIBUTION_TEXT)) << "still at the second key wait";
    EXPECT_FALSE(session->screen_contains(FORM_HINT_TEXT));
    session->send_key("Space");
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, INPUT_COL0, ""); }));
}

// With kitty's "report event types" left on by an earlier program every key
// comes as a press and a release.
TEST_F(TerminalKindsE2E, KittyKeyReleasesAreNotTypedAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(reach_form());
    session->send_bytes("d\x1b[100;1:3uo\x1b[111;1:3uc\x1b[99;1:3u1\x1b[49;1:3u");
    EXPECT_TRUE(session->wait_until([&] { return field_shows(*session, INPUT_COL0, "DOC1"); }))
        << "'" << field_text(*session, INPUT_COL0) << "'";
    // ENTER pressed and released: one move to the output field.
    session->send_bytes("\r\x1b[13;1:3u");
    session->send_bytes("x\x1b[120;1:3ux\x1b[120;1:2u\x1b[120;1:3u");
    EXPECT_TRUE(session->wait_until([&] { return field_shows(*session, OUTPUT_COL0, "XXX"); }))
        << "'" << field_text(*session, OUTPUT_COL0) << "', a repeat is one more x";
    EXPECT_EQ(field_text(*session, INPUT_COL0), "DOC1");
}

// --- The colours each TERM gets ----------------------------------------------------------------

enum class colour_form { ansi, indexed, rgb };

struct term_case {
    const char* term;
    const char* colorterm;
    colour_form form;
};

void PrintTo(const term_case& c, std::ostream* out) {
    *out << c.term << (c.colorterm[0] ? std::string(" COLORTERM=") + c.colorterm : "");
}

// A colour of the screen in 16 colours back to its PC colour number.
int pc_colour_of_ansi(int ansi) {
    for (int pc = 0; pc < 16; ++pc)
        if (CGA_COLOURS[pc].ansi == ansi) return pc;
    return -1;
}

int colour_in_form(int pc, colour_form form) {
    const cga_colour& c = CGA_COLOURS[pc];
    if (form == colour_form::ansi) return c.ansi;
    if (form == colour_form::indexed) return c.indexed;
    return tmux_rgb(c.r, c.g, c.b);
}

class TermColoursE2E : public e2e_test, public ::testing::WithParamInterface<term_case> {
  protected:
    // The intro panel of the opening, which stays until a key: every cell
    // with its glyph and colours as tmux holds them.
    static screen_cells opening_cells(const std::string& term, const std::string& colorterm) {
        tmux_options options;
        options.term = term;
        options.colorterm = colorterm;
        tmux_session session(BINARY, options);
        screen_cells cells;
        if (!session.started() || !session.wait_until([&] { return intro_panel_drawn(session); }))
            return cells;
        cells = session.cells();
        cells.resize(25);
        return cells;
    }
};

// Each cell of the same screen in the 16 colours of a plain xterm and in the
// mode under test: the same glyph, and the same PC colours in that mode's form.
TEST_P(TermColoursE2E, EveryCellOfTheOpeningInTheColoursOfTheMode) {
    const term_case& c = GetParam();
    auto reference = opening_cells("xterm", "");
    auto shown = opening_cells(c.term, c.colorterm);
    ASSERT_EQ(reference.size(), 25u);
    ASSERT_EQ(shown.size(), 25u);
    // The reference's glyphs, its colours in the mode's form; blink, bold
    // and the cursor are left out.
    expected_screen want = expected_screen::from_capture(reference, std::nullopt);
    for (int row = 1; row <= 25; ++row) {
        ASSERT_GE(reference[static_cast<size_t>(row - 1)].size(), 80u);
        ASSERT_GE(shown[static_cast<size_t>(row - 1)].size(), 80u);
        for (int col = 1; col <= 80; ++col) {
            expected_cell& cell = want.at(col, row);
            int fg = pc_colour_of_ansi(cell.fg);
            int bg = pc_colour_of_ansi(cell.bg);
            ASSERT_GE(fg, 0) << "16-colour reference at " << col << "," << row;
            ASSERT_GE(bg, 0) << "16-colour reference at " << col << "," << row;
            cell.fg = colour_in_form(fg, c.form);
            cell.bg = colour_in_form(bg, c.form);
            cell.check_style = false;
        }
    }
    EXPECT_TRUE(screen_matches(shown, want));
}

INSTANTIATE_TEST_SUITE_P(Terms, TermColoursE2E,
                         ::testing::Values(term_case{"xterm-256color", "", colour_form::indexed},
                                           term_case{"tmux-256color", "", colour_form::indexed},
                                           term_case{"screen-256color", "", colour_form::indexed},
                                           term_case{"xterm-kitty", "", colour_form::indexed},
                                           term_case{"alacritty", "", colour_form::indexed},
                                           term_case{"screen", "", colour_form::ansi},
                                           term_case{"", "", colour_form::ansi},
                                           term_case{"xterm-256color", "truecolor",
                                                     colour_form::rgb},
                                           term_case{"xterm", "24bit", colour_form::rgb}),
                         [](const auto& test) {
                             std::string name = test.param.term[0] ? test.param.term : "empty";
                             if (test.param.colorterm[0])
                                 name += std::string("_") + test.param.colorterm;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// --- A terminal that cannot show the screen ---------------------------------------------------

TEST_F(TerminalKindsE2E, TermDumbIsRefusedWithOneLineAndTheTerminalUntouched) {
    tmux_options dumb;
    dumb.term = "dumb";
    session = std::make_unique<tmux_session>(BINARY, dumb);
    ASSERT_TRUE(session->started());
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->exit_status(), 1);
    EXPECT_EQ(session->stty_after(), session->stty_before());
    auto rows = session->text();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].substr(0, rows[0].find_last_not_of(' ') + 1),
              "VARNETT needs a terminal that can show a full screen, not TERM=dumb");
    for (size_t row = 1; row < rows.size(); ++row)
        EXPECT_EQ(rows[row].find_first_not_of(' '), std::string::npos) << "row " << row + 1;
    auto cells = session->cells();
    for (const auto& row : cells)
        for (const auto& cell : row) {
            EXPECT_EQ(cell.fg, TMUX_DEFAULT_COLOUR);
            EXPECT_EQ(cell.bg, TMUX_DEFAULT_COLOUR);
        }
}

// --- The modes taken and given back, byte by byte -------------------------------------------

// The program in a bare pseudo terminal: everything it writes, until it ends.
struct pty_run {
    std::string output;
    int status = -1;
};

int occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

constexpr const char* QUERY_END = "\x1b[c";
constexpr const char* TAKE_MODES = "\x1b[?7l";
constexpr const char* KEYBOARD_PUSH = "\x1b[>0u";

// Reads what the program writes until the text holds needle `times` times,
// or until the end of its output when needle is empty; false at the deadline.
bool read_until(int fd, std::string* text, const std::string& needle, int times) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (needle.empty() || occurrences(*text, needle) < times) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return needle.empty(); // the program has ended and closed the terminal
        text->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Starts the program and answers its questions at start, as kitty does
// (with its keyboard flags) or as most terminals do (the device attributes
// alone); lets it draw, stops it once (it gives the terminal back and takes
// it again), then types Ctrl-C at the opening's key wait.
pty_run run_stop_and_interrupt(bool kitty) {
    pty_run run;
    winsize size = {25, 80, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(BINARY, BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return run;
    const std::string answer = kitty ? "\x1b[?0u\x1b[?62;22c" : "\x1b[?62;22c";
    if (!read_until(master, &run.output, QUERY_END, 1) ||
        write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        kill(pid, SIGKILL);
    bool drawn = read_until(master, &run.output, INTRO_KEY_TEXT, 1);
    // Stopped in a process group no shell waits for, it goes on at once.
    if (drawn) kill(pid, SIGTSTP);
    bool taken_again = drawn && read_until(master, &run.output, INTRO_KEY_TEXT, 2);
    char ctrl_c = 0x03;
    if (!taken_again || write(master, &ctrl_c, 1) != 1) kill(pid, SIGKILL);
    read_until(master, &run.output, "", 0);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(master);
    return run;
}

TEST(TerminalModesE2E, KittysKeyboardModeIsPushedAndPoppedInPairsWhereAnswered) {
    pty_run run = run_stop_and_interrupt(true);
    EXPECT_EQ(run.status, 130) << "ended by Ctrl-C";
    size_t asked = run.output.find(QUERY_END);
    ASSERT_NE(asked, std::string::npos) << "the questions";
    const std::string take = std::string(TAKE_MODES) + KEYBOARD_PUSH;
    EXPECT_EQ(run.output.find(take), asked + 3)
        << "the modes right after the answers, before any frame";
    EXPECT_EQ(occurrences(run.output, take), 2) << "at the start and after the stop";
    EXPECT_EQ(occurrences(run.output, "\x1b="), 0) << "the keypad stays in its normal mode";
    EXPECT_EQ(occurrences(run.output, "\x1b[<u"), 2) << "kitty's mode popped once for each push";
    size_t last_pop = run.output.rfind("\x1b[<u");
    ASSERT_NE(last_pop, std::string::npos);
    EXPECT_GT(last_pop, run.output.rfind("\x1b[?25h")) << "the last restore ends the output";
    EXPECT_EQ(run.output.substr(last_pop + 4), "\x1b[25;1H\r\n\x1b[J")
        << "nothing after the restore but the move below the screen";
}

// Konsole reads kitty's pop as "restore the cursor" and would put the shell's
// prompt over the screen: a terminal that did not answer gets neither.
TEST(TerminalModesE2E, ATerminalWithoutKittysProtocolGetsNoPushOrPop) {
    pty_run run = run_stop_and_interrupt(false);
    EXPECT_EQ(run.status, 130) << "ended by Ctrl-C";
    EXPECT_EQ(occurrences(run.output, TAKE_MODES), 2) << "at the start and after the stop";
    EXPECT_EQ(occurrences(run.output, KEYBOARD_PUSH), 0);
    EXPECT_EQ(occurrences(run.output, "\x1b[<u"), 0);
    EXPECT_EQ(occurrences(run.output, "\x1b[?2026h") + occurrences(run.output, "\x1b[?2026l"), 0)
        << "nor synchronized output";
    const std::string below = "\x1b[25;1H\r\n\x1b[J";
    EXPECT_TRUE(run.output.size() >= below.size() &&
                run.output.compare(run.output.size() - below.size(), below.size(), below) == 0)
        << "the restore, then the move below the screen";
}

} // namespace
