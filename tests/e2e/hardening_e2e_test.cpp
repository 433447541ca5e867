// The real program in a real terminal (tmux) when things go wrong around it:
// keys typed into a window too small to show them, resizes in every screen,
// a conversion cut off by a hangup or a signal, a terminal that answers
// unasked or pastes, a storm of resize signals, a terminal that stops reading,
// and the processor left alone while the program waits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen/scr.h"
#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/process.h"
#include "support/terminal_screen.h"
#include "support/tmux.h"

namespace {

// The 12 cells of the input field as text.
std::string input_field(const tmux_session& session) {
    return field_cells(session, INPUT_COL0);
}

// The input field holds text and the cursor stands right behind it.
bool field_shows(const tmux_session& session, const std::string& text) {
    return field_shows(session, INPUT_COL0, text);
}

// Every cell outside the program's 80x25 is blank.
bool outside_is_blank(const tmux_session& session) {
    auto cells = session.cells();
    for (size_t row = 0; row < cells.size(); ++row)
        for (size_t col = 0; col < cells[row].size(); ++col)
            if ((row >= 25 || col >= 80) && cells[row][col].glyph != " ") return false;
    return true;
}

// --- Files in the pane's folder ------------------------------------------------------

// --- The program's process --------------------------------------------------------------

// The state letter of /proc/<pid>/stat, '?' when the process is gone.
// Processor time the process has used so far, user and system, in seconds;
// negative when the process is gone.
double processor_seconds(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::atoll(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tmux server stopped: the terminal takes no more output until it runs
// again, which it does however the test ends.
class stopped_terminal {
  public:
    explicit stopped_terminal(int server_pid) : pid_(server_pid) {
        stopped_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0;
    }
    ~stopped_terminal() { resume(); }
    stopped_terminal(const stopped_terminal&) = delete;
    stopped_terminal& operator=(const stopped_terminal&) = delete;

    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_) kill(pid_, SIGCONT);
        stopped_ = false;
    }

  private:
    int pid_;
    bool stopped_ = false;
};

// --- The fixture ------------------------------------------------------------------------

using HardeningE2E = e2e_test;

// --- The window too small, and resizes ---------------------------------------------------

TEST_F(HardeningE2E, KeysTypedWhileTheWindowIsTooSmallTakeEffectOnceItGrows) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    expected_screen form = expected_screen::capture(*session);
    session->resize(72, 20);
    ASSERT_TRUE(session->wait_for_text(SMALL_WINDOW_TEXT));
    session->send_text("abc");
    // The keys wait unread in the terminal while nobody can see the form.
    ASSERT_TRUE(session->wait_until([&] { return session->unread_input() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(session->unread_input(), 3) << "the program read keys typed blind";
    EXPECT_TRUE(session->screen_contains(SMALL_WINDOW_TEXT));
    EXPECT_FALSE(session->screen_contains("ABC"));

    session->resize(80, 25);
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, "ABC"); }))
        << "the keys took effect in the field";
    for (int i = 0; i < 3; ++i) form.at(INPUT_COL0 + 1 + i, FIELD_ROW0 + 1).glyph = "ABC"[i];
    form.cursor->col0 = INPUT_COL0 + 3;
    EXPECT_TRUE(screen_matches(*session, form)) << "the rest of the form as it was";
    EXPECT_FALSE(session->screen_contains(SMALL_WINDOW_TEXT));
}

// The notice says the window's size in the longest of its forms that fits.
TEST_F(HardeningE2E, TheTooSmallNoticeFitsTheWindowAndTellsItsSize) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct {
        int width, height;
        const char* notice;
    } const windows[] = {
        {79, 25, "VARNETT needs a terminal of at least 80x25; this one is 79x25"},
        {50, 12, "VARNETT needs 80x25; this is 50x12"},
        {30, 5, "needs 80x25, is 30x5"},
        {12, 3, "needs 80x25,"},
    };
    for (const auto& window : windows) {
        session->resize(window.width, window.height);
        EXPECT_TRUE(session->wait_until([&] {
            auto rows = session->text();
            size_t middle = static_cast<size_t>(window.height / 2);
            return rows.size() == static_cast<size_t>(window.height) &&
                   rows[middle].find(window.notice) != std::string::npos;
        })) << window.width
            << "x" << window.height;
    }
}

enum class waiting_at { form, help, again };

std::string waiting_at_name(waiting_at where) {
    switch (where) {
    case waiting_at::form: return "Form";
    case waiting_at::help: return "HelpPanel";
    case waiting_at::again: return "AgainPrompt";
    }
    return "?";
}

void PrintTo(waiting_at where, std::ostream* out) {
    *out << waiting_at_name(where);
}

class ResizeE2E : public HardeningE2E, public ::testing::WithParamInterface<waiting_at> {
  protected:
    // Brings the program to the screen under test, waiting for a key there.
    void reach_screen() {
        switch (GetParam()) {
        case waiting_at::form:
            session->send_text("abc");
            ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, "ABC"); }));
            break;
        case waiting_at::help:
            session->send_text("/h");
            session->send_key("Enter");
            ASSERT_TRUE(session->wait_until([&] {
                return session->screen_contains(HELP_TITLE_TEXT) && !session->cursor().visible;
            }));
            break;
        case waiting_at::again:
            write_file(path("DOC.TXT"), "one line\r\n");
            enter_names("doc.txt", "out.txt");
            // The prompt drawn whole: its lowest row comes last.
            ASSERT_TRUE(session->wait_until([&] {
                return session->screen_contains(AGAIN_PROMPT_TEXT) &&
                       shows(session->cells(), std::string(49, ' '), 16, 21, WHITE_ON_RED);
            }));
            break;
        }
    }

    // The program still answers keys as that screen does.
    void check_screen_still_works() {
        switch (GetParam()) {
        case waiting_at::form:
            session->send_text("d");
            EXPECT_TRUE(session->wait_until([&] { return field_shows(*session, "ABCD"); }));
            break;
        case waiting_at::help:
            session->send_escape();
            // Editing starts again in the first cell, with /H still there.
            EXPECT_TRUE(session->wait_until([&] {
                tmux_cursor c = session->cursor();
                return input_field(*session) == padded_field("/H") && c.visible &&
                       c.col0 == INPUT_COL0 && c.row0 == FIELD_ROW0;
            })) << "ESC closes the panel over the form";
            EXPECT_FALSE(session->screen_contains(HELP_TITLE_TEXT));
            break;
        case waiting_at::again:
            session->send_escape();
            EXPECT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
            EXPECT_EQ(session->exit_status(), 0);
            break;
        }
    }
};

TEST_P(ResizeE2E, EveryResizeEndsInTheWholeScreenAgain) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    ASSERT_NO_FATAL_FAILURE(reach_screen());
    expected_screen shown = expected_screen::capture(*session);

    session->resize(60, 15);
    ASSERT_TRUE(session->wait_for_text("VARNETT needs 80x25; this is 60x15"));
    session->resize(80, 25);
    ASSERT_TRUE(wait_for_screen(*session, shown));

    // Larger: the same screen at the top left, blank around it.
    session->resize(100, 30);
    ASSERT_TRUE(session->wait_until([&] {
        return session->text().size() >= 30 && screen_matches(*session, shown) &&
               outside_is_blank(*session);
    })) << screen_matches(*session, shown).message();

    // Shrink and grow in quick succession: the last size wins.
    for (int i = 0; i < 5; ++i) {
        session->resize(79, 24);
        session->resize(80, 25);
    }
    ASSERT_TRUE(session->wait_until([&] {
        return session->text().size() == 25 && screen_matches(*session, shown);
    })) << screen_matches(*session, shown).message();

    check_screen_still_works();
}

INSTANTIATE_TEST_SUITE_P(Screens, ResizeE2E,
                         ::testing::Values(waiting_at::form, waiting_at::help, waiting_at::again),
                         [](const auto& test) { return waiting_at_name(test.param); });

// --- A conversion cut off ---------------------------------------------------------------

enum class cut_off { window_closed, sighup, sigterm, sigint };

std::string cut_off_name(cut_off how) {
    switch (how) {
    case cut_off::window_closed: return "WindowClosed";
    case cut_off::sighup: return "Hangup";
    case cut_off::sigterm: return "Terminate";
    case cut_off::sigint: return "Interrupt";
    }
    return "?";
}

void PrintTo(cut_off how, std::ostream* out) {
    *out << cut_off_name(how);
}

class CutOffConversionE2E : public HardeningE2E, public ::testing::WithParamInterface<cut_off> {};

TEST_P(CutOffConversionE2E, EndsAtOnceLeavingNoTemporaryFileAndTheOldOutputAsItWas) {
    tmux_options tall;
    tall.height = 30;
    ASSERT_NO_FATAL_FAILURE(start_at_form(tall));
    const std::string old_output = record_of("the old output") + record_of("stays as it was");
    write_file(path("OLD.TXT"), old_output);
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());

    enter_names("pipe", "old.txt");
    ASSERT_TRUE(document.feed(std::string(25 * 80, 'a')));
    ASSERT_TRUE(session->wait_until([&] {
        return document.unread() == 0 && temporary_files(session->workdir()).size() == 1;
    })) << "the conversion took the records and writes the new file";
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);

    switch (GetParam()) {
    case cut_off::window_closed: session->tmux("kill-pane"); break;
    case cut_off::sighup: ASSERT_TRUE(session->send_signal(SIGHUP)); break;
    case cut_off::sigterm: ASSERT_TRUE(session->send_signal(SIGTERM)); break;
    case cut_off::sigint: ASSERT_TRUE(session->send_signal(SIGINT)); break;
    }
    ASSERT_TRUE(session->wait_until([&] { return process_gone(pid); }))
        << "the program is still running";
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    EXPECT_EQ(read_file(path("OLD.TXT")), old_output);

    if (GetParam() == cut_off::window_closed) return; // no terminal left to look at
    ASSERT_TRUE(session->wait_for_exit());
    int signal_number = GetParam() == cut_off::sighup    ? SIGHUP
                        : GetParam() == cut_off::sigterm ? SIGTERM
                                                         : SIGINT;
    EXPECT_EQ(session->exit_status(), 128 + signal_number);
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

INSTANTIATE_TEST_SUITE_P(Ways, CutOffConversionE2E,
                         ::testing::Values(cut_off::window_closed, cut_off::sighup,
                                           cut_off::sigterm, cut_off::sigint),
                         [](const auto& test) { return cut_off_name(test.param); });

TEST_F(HardeningE2E, AConversionWaitingForItsInputShowsTheCountReached) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    enter_names("pipe", "new.txt");
    auto box_counts = [&](const std::string& count) {
        return session->wait_until([&] {
            return session->screen_contains(PROGRESS_BOX_TEXT) &&
                   session->row_text(18).find(count) != std::string::npos;
        });
    };
    EXPECT_TRUE(box_counts("        0 lines")) << "the box, before anything was read";
    ASSERT_TRUE(document.feed(std::string(25 * 80, 'a')));
    EXPECT_TRUE(box_counts("       25 lines"));
    // A resize while the conversion waits: the notice, then the box again.
    expected_screen waiting = expected_screen::capture(*session);
    session->resize(60, 15);
    EXPECT_TRUE(session->wait_for_text("VARNETT needs 80x25; this is 60x15"));
    session->resize(80, 25);
    EXPECT_TRUE(wait_for_screen(*session, waiting));
    ASSERT_TRUE(document.feed("half a line, then the rest of it"));
    ASSERT_TRUE(document.feed("\r\n"));
    EXPECT_TRUE(box_counts("       26 lines"));
    document.close_writer();
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(read_file(path("NEW.TXT")).size(), 26u * RECORD_BYTES);
}

TEST_F(HardeningE2E, CtrlCTypedDuringAConversionIsDiscardedWithTheOtherTypedAheadKeys) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    enter_names("pipe", "new.txt");
    ASSERT_TRUE(document.feed(std::string(25 * 80, 'a')));
    ASSERT_TRUE(session->wait_until([&] {
        return document.unread() == 0 && temporary_files(session->workdir()).size() == 1;
    })) << "the conversion is under way";

    // Ctrl-C and a letter while the conversion reads: no key is read there.
    session->send_key("C-c");
    session->send_text("x");
    ASSERT_TRUE(session->wait_until([&] { return session->unread_input() == 2; }))
        << "both keys wait in the terminal";
    ASSERT_TRUE(document.feed("the end"));
    document.close_writer();

    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT)) << "the conversion ran to its end";
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += record_of(std::string(80, 'a'));
    expected += record_of("the end");
    std::string output = read_file(path("NEW.TXT"));
    EXPECT_EQ(output.size(), 26u * RECORD_BYTES);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});

    // The prompt threw both keys away: ENTER starts a new cycle with an
    // empty field, and /Q typed there ends the run normally.
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_until(
        [&] { return !session->screen_contains(AGAIN_PROMPT_TEXT) && field_shows(*session, ""); }));
    session->send_text("/q");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(session->exit_status(), 0);
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

// --- The processor while the program waits ---------------------------------------------

// Whatever the machine's load, a program that sleeps while it waits uses only
// a sliver of the time that passes; one that spins uses all of it.
constexpr double IDLE_SHARE_LIMIT = 0.05;

TEST_F(HardeningE2E, WaitsWithoutUsingTheProcessor) {
    if (!e2e_wrapper().empty()) GTEST_SKIP() << "the wrapper's own work would be counted";
    ASSERT_NO_FATAL_FAILURE(start());
    write_file(path("DOC.TXT"), record_of("a short document"));
    int pid = 0;
    ASSERT_TRUE(session->wait_until([&] { return (pid = session->program_pid()) > 0; }));

    // The opening: its two key waits answered as their panels show, then its pauses.
    auto since = std::chrono::steady_clock::now();
    double used = processor_seconds(pid);
    ASSERT_NO_FATAL_FAILURE(reach_form());
    double share = (processor_seconds(pid) - used) / seconds_since(since);
    EXPECT_LT(share, IDLE_SHARE_LIMIT) << "during the opening's pauses";

    // The form waiting for a key. The sleep is the window of the measurement.
    since = std::chrono::steady_clock::now();
    used = processor_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    share = (processor_seconds(pid) - used) / seconds_since(since);
    EXPECT_LT(share, IDLE_SHARE_LIMIT) << "at the form";

    // The pause after the conversion, the again prompt and the farewell's
    // pause, up to the last reading before the process ended.
    since = std::chrono::steady_clock::now();
    used = processor_seconds(pid);
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    session->send_escape();
    double last = used;
    double last_at = 0;
    ASSERT_TRUE(session->wait_until(
        [&] {
            double now_used = processor_seconds(pid);
            if (now_used < 0 || process_state(pid) == 'Z') return true;
            last = now_used;
            last_at = seconds_since(since);
            return false;
        },
        std::chrono::seconds(30)));
    ASSERT_GT(last_at, 1.0) << "the farewell pauses";
    share = (last - used) / last_at;
    EXPECT_LT(share, IDLE_SHARE_LIMIT) << "in the pauses after the conversion and at the end";
}

// --- What a terminal sends unasked, and pasted text ------------------------------------

struct unasked_reply {
    const char* what;
    const char* bytes;
};

const unasked_reply UNASKED_REPLIES[] = {
    {"cursor position report", "\x1b[12;40R"},
    {"device attributes", "\x1b[?62;22c"},
    {"secondary device attributes", "\x1b[>41;380;0c"},
    {"status report", "\x1b[0n"},
    {"mode report", "\x1b[?2026;2$y"},
    {"colour reply ended by ST", "\x1b]11;rgb:0000/0000/aaaa\x1b\\"},
    {"colour reply ended by BEL", "\x1b]10;rgb:ffff/ffff/ffff\x07"},
    {"setting reply as DCS", "\x1bP1$r0m\x1b\\"},
    {"focus in and out", "\x1b[I\x1b[O"},
    {"unknown CSI", "\x1b[5;7;9z"},
};

TEST_F(HardeningE2E, RepliesSentUnaskedAreNoKeysAndPastedTextIsTyping) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    std::string status_row = session->row_text(24);
    // After each reply one letter is typed: the field must hold exactly the
    // letters typed so far.
    std::string typed;
    char letter = 'a';
    for (const auto& reply : UNASKED_REPLIES) {
        session->send_bytes(reply.bytes);
        session->send_text(std::string(1, letter));
        typed += static_cast<char>(letter - 'a' + 'A');
        ++letter;
        EXPECT_TRUE(session->wait_until([&] { return field_shows(*session, typed); }))
            << reply.what << ": field '" << input_field(*session) << "', want '" << typed << "'";
    }
    EXPECT_EQ(session->row_text(24), status_row) << "no message";

    // A paste into the output field: the program asks for no bracketed
    // paste, so tmux pastes plain text, and it is typed like keys.
    session->send_key("Tab");
    session->tmux("set-buffer -- abc");
    session->tmux("paste-buffer");
    auto output_field_shows = [&](const std::string& text) {
        return field_shows(*session, OUTPUT_COL0, text);
    };
    EXPECT_TRUE(session->wait_until([&] { return output_field_shows("ABC"); }));
    // The markers of a bracketed paste, sent unasked, are swallowed whole.
    session->send_bytes("\x1b[200~def\x1b[201~");
    EXPECT_TRUE(session->wait_until([&] { return output_field_shows("ABCDEF"); }));
    EXPECT_EQ(session->row_text(24), status_row);
}

// --- Storms of resize signals and a terminal that stops reading ---------------------------

// Many resize signals, a little apart, so that the program is mid-frame for
// many of them.
void resize_signal_storm(int pid) {
    for (int i = 0; i < 300; ++i) {
        kill(pid, SIGWINCH);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

TEST_F(HardeningE2E, AStormOfResizeSignalsEndsInTheWholeScreen) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    session->send_text("abc");
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, "ABC"); }));
    expected_screen shown = expected_screen::capture(*session);
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);
    resize_signal_storm(pid);
    ASSERT_TRUE(wait_for_screen(*session, shown));
    EXPECT_FALSE(process_gone(pid));
    session->send_text("d");
    EXPECT_TRUE(session->wait_until([&] { return field_shows(*session, "ABCD"); }));
}

TEST_F(HardeningE2E, ATerminalThatStopsReadingLosesNoFrame) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    session->send_text("abc");
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, "ABC"); }));
    expected_screen shown = expected_screen::capture(*session);
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);
    int server = std::atoi(session->tmux("display -p '#{pid}'").c_str());
    {
        // While the terminal reads nothing, every resize asks for a whole
        // new frame: the output backs up, writes block, and the signals
        // interrupt them half done.
        stopped_terminal terminal(server);
        ASSERT_TRUE(terminal.stopped());
        resize_signal_storm(pid);
        EXPECT_FALSE(process_gone(pid));
        // Where the kernel shows it (it may not, to an unprivileged
        // reader): the program waits in a write to its standard output.
        std::string calls = "/proc/" + std::to_string(pid) + "/syscall";
        if (!read_file(calls).empty()) {
            bool in_write =
                session->wait_until([&] { return read_file(calls).rfind("1 0x1 ", 0) == 0; });
            EXPECT_TRUE(in_write) << "the terminal took all output: " << read_file(calls);
        }
    }
    ASSERT_TRUE(wait_for_screen(*session, shown));
    EXPECT_FALSE(process_gone(pid));
    session->send_text("d");
    EXPECT_TRUE(session->wait_until([&] { return field_shows(*session, "ABCD"); }));
}

} // namespace
