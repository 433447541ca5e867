// The terminal device on a pseudo-terminal pair: the program's side is the
// slave, the test plays the terminal on the master. Covers what only a real
// terminal shows: raw mode and its restore, keys read and decoded, and the
// write loop through a terminal that takes no more output for a while.
#include "screen/platform/terminal/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "screen/platform/pc.h"

namespace {

// The questions asked at start, the device attributes' last.
const std::string QUERY_BYTES = "\x1b[?u\x1b[?2026$p\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"
                                "\x1bP$q q\x1b\\\x1b]12;?\x1b\\\x1b[c";
// What the program sends on its way out to a terminal that answered
// nothing but the device attributes (the modes back as they were; the
// cursor's style and colour were never changed), and below the screen
// after an abnormal end.
const std::string RESTORE_BYTES = "\x1b[0m\x1b[?7h\x1b[?25h";
const std::string BELOW_SCREEN = "\x1b[25;1H\r\n\x1b[J";
const std::string AUTOWRAP_OFF = "\x1b[?7l";
const std::string DEVICE_ATTRIBUTES = "\x1b[?62;22c";

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A pseudo-terminal of 80x25. The program reads from `input` and writes to
// `output`, two descriptions of the same slave so that the output can be
// made non-blocking alone.
struct pty_pair {
    int master = -1;
    int input = -1;
    int output = -1;

    pty_pair() {
        winsize size = {};
        size.ws_row = SCREEN_ROWS;
        size.ws_col = SCREEN_COLS;
        if (openpty(&master, &input, nullptr, nullptr, &size) != 0) return;
        output = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~pty_pair() {
        for (int fd : {master, input, output})
            if (fd >= 0) close(fd);
    }
    bool ok() const { return master >= 0 && input >= 0 && output >= 0; }

    // Everything the program has written, read until nothing more arrives
    // for quiet_ms.
    std::string drain(int quiet_ms = 200) const {
        std::string got;
        char bytes[4096];
        pollfd ready = {master, POLLIN, 0};
        while (poll(&ready, 1, quiet_ms) > 0 && (ready.revents & POLLIN)) {
            ssize_t n = read(master, bytes, sizeof bytes);
            if (n <= 0) break;
            got.append(bytes, static_cast<size_t>(n));
        }
        return got;
    }
    void type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // What the program has written up to and with the end given, read for
    // at most two seconds.
    std::string read_until(const std::string& end) const {
        std::string got;
        char byte;
        pollfd ready = {master, POLLIN, 0};
        while (got.find(end) == std::string::npos && poll(&ready, 1, 2000) > 0 &&
               read(master, &byte, 1) == 1)
            got += byte;
        return got;
    }
    // Fills the terminal's output buffer until it takes no more, even after
    // the kernel has moved what it holds on towards the master; returns the
    // bytes written.
    std::string fill_output() const {
        int flags = fcntl(output, F_GETFL);
        fcntl(output, F_SETFL, flags | O_NONBLOCK);
        std::string written;
        std::string chunk(1024, 'f');
        pollfd room = {output, POLLOUT, 0};
        do {
            ssize_t n;
            while ((n = write(output, chunk.data(), chunk.size())) > 0)
                written.append(chunk, 0, static_cast<size_t>(n));
        } while (poll(&room, 1, 200) > 0);
        return written;
    }
    tcflag_t local_modes() const {
        termios modes;
        tcgetattr(input, &modes);
        return modes.c_lflag;
    }
};

// The environment of a terminal that says nothing of its colours: a plain
// xterm, UTF-8, outside screen and tmux.
void plain_environment() {
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    for (const char* name : {"COLORTERM", "STY", "TMUX"}) unsetenv(name);
}

class Terminal : public ::testing::Test {
  protected:
    pty_pair pty;
    bool started = false;

    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        plain_environment();
    }
    void TearDown() override {
        if (started) {
            std::thread drainer([this] { pty.drain(); });
            terminal_stop();
            drainer.join();
        }
    }
    void start() {
        ASSERT_TRUE(terminal_start(pty.input, pty.output));
        started = true;
    }
    // Starts the program with the terminal answering its questions with
    // replies, each write of the parts a read of their own. Returns what the
    // program sent after the questions.
    std::string start_answering(const std::vector<std::string>& parts) {
        std::string asked;
        std::thread terminal([&] {
            asked = pty.read_until("\x1b[c");
            for (const std::string& part : parts) {
                pty.type(part);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        start();
        terminal.join();
        EXPECT_EQ(asked, QUERY_BYTES) << "the questions come first, before any frame";
        // The first frame, as the program's first wait sends it.
        display_present();
        return pty.drain();
    }
    // Stops the program and returns what it sent on the way out.
    std::string stop_and_read() {
        std::string got;
        std::thread drainer([&] { got = pty.drain(); });
        stop();
        drainer.join();
        return got;
    }
    void stop() {
        terminal_stop();
        started = false;
    }
};

// Screen memory with a different letter on each row, so that a frame is large
// and each row's text can be found in it; the cursor hidden, as the panels
// have it, so that no cell of a row is drawn as the cursor.
std::string row_text(int row0) {
    return std::string(SCREEN_COLS, static_cast<char>('A' + row0));
}
void fill_screen_with_rows() {
    cursor_shape_top = CURSOR_HIDDEN_TOP;
    cursor_shape_bottom = CURSOR_HIDDEN_BOTTOM;
    for (int row0 = 0; row0 < SCREEN_ROWS; ++row0)
        for (int col0 = 0; col0 < SCREEN_COLS; ++col0) {
            video_mem[2 * (row0 * SCREEN_COLS + col0)] = static_cast<uint8_t>('A' + row0);
            video_mem[2 * (row0 * SCREEN_COLS + col0) + 1] = static_cast<uint8_t>(0x10 + row0);
        }
}

// The state letter of a thread in /proc: 'S' while it sleeps in a system call.
char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2]
                                                                             : '?';
}
// Waits until the thread sleeps or has ended; false when it ended.
bool wait_until_sleeping(pid_t tid, const std::atomic<bool>& ended) {
    while (!ended) {
        if (thread_state(tid) == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

// --- Start and restore ----------------------------------------------------------

TEST(TerminalStart, RefusesAnInputOrOutputThatIsNoTerminal) {
    pty_pair pty;
    ASSERT_TRUE(pty.ok());
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    for (auto [input, output] :
         {std::pair{pipe_ends[0], pty.output}, std::pair{pty.input, pipe_ends[1]}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(terminal_start(input, output));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "VARNETT needs an interactive terminal\n");
    }
    // Nothing was sent and the terminal's modes are as they were.
    EXPECT_EQ(pty.drain(50), "");
    EXPECT_TRUE(pty.local_modes() & ICANON);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// The first frame is the program's first screen, sent at its first wait:
// no blank frame before it.
TEST_F(Terminal, StartSetsRawModeAndTheFirstFrameIsTheFirstScreen) {
    start();
    tcflag_t modes = pty.local_modes();
    EXPECT_FALSE(modes & (ICANON | ECHO | ISIG | IEXTEN));
    std::string got = pty.drain();
    EXPECT_EQ(got.substr(0, QUERY_BYTES.size() + AUTOWRAP_OFF.size()), QUERY_BYTES + AUTOWRAP_OFF)
        << "unanswered questions: nothing else is taken, and the keypad is left as it is";
    EXPECT_EQ(got.find("\x1b[H\x1b[2J"), std::string::npos) << got;

    fill_screen_with_rows();
    pty.type("x");
    EXPECT_EQ(dos_read_key(), 'x');
    got = pty.drain();
    size_t clear = got.find("\x1b[H\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << got;
    EXPECT_NE(got.find(row_text(0), clear), std::string::npos);
}

// --- What the terminal answered at start ---------------------------------------------

struct answered_terminal {
    const char* name;
    std::vector<std::string> replies; // as the terminal sends them, ended by the device attributes
    bool keyboard_pushed;             // kitty's keyboard mode pushed, and popped at the end
    bool synchronized;                // frames wrapped in synchronized output
    const char* colours;              // the SGR of the form's first cell (0x07)
    const char* restore;              // what the end sends, the pop aside
};

void PrintTo(const answered_terminal& t, std::ostream* out) {
    *out << t.name;
}

class TerminalAnswers : public Terminal, public ::testing::WithParamInterface<answered_terminal> {};

// Replies as real terminals give them (recorded from each under Xvfb).
TEST_P(TerminalAnswers, EachAnswerDecidesWhatIsUsed) {
    const answered_terminal& t = GetParam();
    std::string after = start_answering(t.replies);
    EXPECT_EQ(after.substr(0, AUTOWRAP_OFF.size()), AUTOWRAP_OFF);
    EXPECT_EQ(after.find("\x1b[>0u") != std::string::npos, t.keyboard_pushed) << after;
    EXPECT_EQ(after.find("\x1b[?2026h") != std::string::npos, t.synchronized) << after;
    EXPECT_NE(after.find(std::string("\x1b[") + t.colours + "m "), std::string::npos) << after;
    std::string end = stop_and_read();
    std::string restore = std::string(t.restore) + (t.keyboard_pushed ? "\x1b[<u" : "");
    EXPECT_TRUE(ends_with(end, restore)) << end;
    EXPECT_EQ(end.find("\x1b[<u") != std::string::npos, t.keyboard_pushed) << end;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalAnswers,
    ::testing::Values(
        answered_terminal{"kitty",
                          {"\x1b[?0u", "\x1b[?2026;2$y", "\x1bP1$r48:2:1:2:3m\x1b\\",
                           "\x1bP1$r1 q\x1b\\", "\x1b]12;rgb:cccc/cccc/cccc\x1b\\", "\x1b[?62;c"},
                          true,
                          true,
                          "0;38;2;170;170;170m\x1b[48;2;0;0;0",
                          "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\x1b]112\x1b\\"
                          "\x1b]12;rgb:cccc/cccc/cccc\x1b\\"},
        // TERM=xterm, no COLORTERM: the reply alone proves the exact colours.
        answered_terminal{
            "xterm",
            {"\x1b[?2026;0$y\x1bP1$r0;48:2::1:2:3m\x1b\\\x1bP1$r2 q\x1b\\"
             "\x1b]12;rgb:0000/0000/0000\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
            false,
            false,
            "0;38;2;170;170;170m\x1b[48;2;0;0;0",
            "\x1b[0m\x1b[?7h\x1b[2 q\x1b[?25h\x1b]112\x1b\\"},
        // The 256-colour palette's black given back: no direct colour.
        answered_terminal{"mlterm",
                          {"\x1b[?2026;0$y", "\x1bP1$r0;48;5;16m\x1b\\", "\x1bP1$r2 q\x1b\\",
                           "\x1b[?63;1;2;3;4;6;7;15;18;22;29c"},
                          false,
                          false,
                          "0;37;40",
                          "\x1b[0m\x1b[?7h\x1b[2 q\x1b[?25h"},
        answered_terminal{
            "konsole", {"\x1b[?62;1;4c"}, false, false, "0;37;40", RESTORE_BYTES.c_str()},
        // Every reply cut into single bytes, each a read of its own.
        answered_terminal{"kitty_byte_by_byte",
                          [] {
                              std::vector<std::string> bytes;
                              for (char c : std::string("\x1b[?0u\x1b[?2026;1$y\x1bP1$r1 q\x1b\\"
                                                        "\x1b[?62;c"))
                                  bytes.emplace_back(1, c);
                              return bytes;
                          }(),
                          true, true, "0;37;40", "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h"}),
    [](const auto& test) { return std::string(test.param.name); });

// The same answers long after the first screen, as over a slow link: each
// acts from when it comes (the whole screen again in exact colours, kitty's
// keyboard mode pushed), the end gives back the same as for answers in time,
// and the keys typed before and after them are keys.
TEST_P(TerminalAnswers, EachLateAnswerActsFromWhenItComes) {
    const answered_terminal& t = GetParam();
    start();
    display_present();
    std::string first = pty.drain();
    EXPECT_EQ(first.find("\x1b[>0u"), std::string::npos) << "no answer yet";
    std::thread terminal([&] {
        pty.type("a");
        for (const std::string& part : t.replies) {
            pty.type(part);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pty.type("k");
    });
    EXPECT_EQ(dos_read_key(), 'a');
    EXPECT_EQ(dos_read_key(), 'k') << "the answers are not keys";
    terminal.join();
    fill_screen_with_rows(); // a frame of the run after the answers
    display_present();
    std::string after = pty.drain();
    EXPECT_EQ(after.find("\x1b[>0u") != std::string::npos, t.keyboard_pushed) << after;
    EXPECT_EQ(after.find("\x1b[?2026h") != std::string::npos, t.synchronized) << after;
    EXPECT_NE((first + after).find(std::string("\x1b[") + t.colours + "m "), std::string::npos)
        << after;
    std::string end = stop_and_read();
    std::string restore = std::string(t.restore) + (t.keyboard_pushed ? "\x1b[<u" : "");
    EXPECT_TRUE(ends_with(end, restore)) << end;
}

TEST_F(Terminal, KeysTypedWhileTheAnswersComeAreKeysAndTheAnswersAreNot) {
    start_answering({"a", "\x1b[?2026;2$y", "b\x1bP1$r2 q\x1b\\", DEVICE_ATTRIBUTES, "c"});
    EXPECT_EQ(dos_read_key(), 'a');
    EXPECT_EQ(dos_read_key(), 'b');
    EXPECT_EQ(dos_read_key(), 'c');
    std::string end = stop_and_read();
    EXPECT_TRUE(ends_with(end, "\x1b[2 q\x1b[?25h")) << end;
}

// A terminal that answers nothing at all: the program waits 200 ms, no
// longer, and then assumes nothing.
TEST_F(Terminal, ATerminalThatAnswersNothingIsWaitedForBriefly) {
    auto before = std::chrono::steady_clock::now();
    start();
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(2));
    std::string after = pty.drain();
    EXPECT_EQ(after.find("\x1b[>0u"), std::string::npos);
    EXPECT_EQ(after.find("\x1b[?2026h"), std::string::npos);
    EXPECT_TRUE(ends_with(stop_and_read(), RESTORE_BYTES));
}

TEST_F(Terminal, StopShowsTheLastScreenThenGivesTheTerminalBack) {
    start();
    pty.drain();
    fill_screen_with_rows();
    std::thread drainer;
    std::string got;
    drainer = std::thread([&] { got = pty.drain(); });
    stop();
    drainer.join();
    for (int row0 = 0; row0 < SCREEN_ROWS; ++row0)
        EXPECT_NE(got.find(row_text(row0)), std::string::npos) << "row " << row0 + 1;
    EXPECT_TRUE(ends_with(got, RESTORE_BYTES)) << got;
    tcflag_t modes = pty.local_modes();
    EXPECT_TRUE(modes & ICANON);
    EXPECT_TRUE(modes & ECHO);
}

// After the program's last line break the cursor stands on the shell's
// prompt row: from there down the farewell's black goes, in the terminal's
// own colours, so that the prompt's cursor shows. Without the line break
// the cursor may stand inside the screen, which stays whole.
TEST_F(Terminal, TheRowsFromThePromptDownAreErasedInTheTerminalsColours) {
    for (bool line_break : {true, false}) {
        SCOPED_TRACE(line_break ? "after the line break" : "without it");
        start();
        pty.drain();
        if (line_break) console_line_break();
        std::string end = stop_and_read();
        EXPECT_TRUE(ends_with(end, RESTORE_BYTES + (line_break ? "\x1b[J" : ""))) << end;
    }
}

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The device is started and stopped many times in one process (the tests do,
// one program run does once): each stop closes what its start opened.
TEST(TerminalStart, StartAndStopLeaveNoDescriptorOpen) {
    pty_pair pty;
    ASSERT_TRUE(pty.ok());
    plain_environment();
    int before = open_descriptors();
    for (int run = 0; run < 3; ++run) {
        std::thread terminal([&] {
            pty.read_until("\x1b[c");
            pty.type(DEVICE_ATTRIBUTES);
        });
        ASSERT_TRUE(terminal_start(pty.input, pty.output));
        terminal.join();
        std::thread drainer([&] { pty.drain(); });
        terminal_stop();
        drainer.join();
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Terminal, AnEndingSignalRestoresAndPutsThePromptBelowTheScreen) {
    start();
    pty.drain();
    EXPECT_EXIT(raise(SIGTERM), testing::KilledBySignal(SIGTERM), "");
    std::string got = pty.drain();
    EXPECT_TRUE(ends_with(got, RESTORE_BYTES + BELOW_SCREEN)) << got;
    EXPECT_TRUE(pty.local_modes() & ICANON);
}

TEST(TerminalHangup, ATerminalThatGoesAwayEndsTheProgramAsAHangup) {
    EXPECT_EXIT(
        {
            pty_pair pty;
            if (!pty.ok() || !terminal_start(pty.input, pty.output)) _exit(1);
            pty.drain();
            close(pty.master);
            pty.master = -1;
            dos_read_key();
            _exit(0);
        },
        testing::ExitedWithCode(129), "");
}

// A SIGTERM that comes while the ending routine of a lost terminal puts an
// output back waits until the routine is done: the program still ends as a
// hangup, with the routine run to its end.
void terminate_in_the_middle_of_the_clean_up() {
    raise(SIGTERM);
    const char done[] = "the clean-up ran to its end";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, done, sizeof done - 1);
}

TEST(TerminalHangup, ASignalDuringTheEndingRoutineLetsItFinish) {
    EXPECT_EXIT(
        {
            pty_pair pty;
            if (!pty.ok() || !terminal_start(pty.input, pty.output)) _exit(1);
            pc_set_exit_cleanup(terminate_in_the_middle_of_the_clean_up);
            pty.drain();
            close(pty.master);
            pty.master = -1;
            dos_read_key();
            _exit(0);
        },
        testing::ExitedWithCode(129), "the clean-up ran to its end");
}

// --- Keys -----------------------------------------------------------------------

// Bytes typed that the program has not read yet.
int unread_bytes(const pty_pair& pty) {
    int waiting = -1;
    ioctl(pty.input, FIONREAD, &waiting);
    return waiting;
}

TEST_F(Terminal, KeysFromTheTerminalArriveAsPcCodes) {
    start();
    pty.drain();
    pty.type("a\x1b[A\r");
    EXPECT_EQ(dos_read_key(), 'a');
    EXPECT_EQ(dos_read_key(), 0);
    EXPECT_EQ(dos_read_key(), 0x48); // Up
    EXPECT_EQ(dos_read_key(), '\r');
}

TEST_F(Terminal, APasteLongerThanOneReadArrivesWhole) {
    start();
    pty.drain();
    std::string paste;
    for (int i = 0; i < 1000; ++i) paste += static_cast<char>('a' + i % 26);
    pty.type(paste);
    std::string got;
    while (got.size() < paste.size()) got += static_cast<char>(dos_read_key());
    EXPECT_EQ(got, paste);
}

// Keys typed while the program waits on the clock (a pause) are read then
// and kept, in order, for the key reads after it.
TEST_F(Terminal, KeysTypedDuringAPauseAreKeptForTheReadsAfterIt) {
    start();
    display_present();
    pty.drain();
    const std::string typed = "a\x1b[Bb";
    pty.type(typed);
    for (int waited = 0; waited < 2000 && unread_bytes(pty) != static_cast<int>(typed.size());
         ++waited)
        usleep(1000);
    pause_to_next_second();
    EXPECT_EQ(unread_bytes(pty), 0) << "read during the pause";
    ASSERT_EQ(typeahead_count(), 4) << "the keys read were lost";
    EXPECT_EQ(dos_read_key(), 'a');
    EXPECT_EQ(dos_read_key(), 0);
    EXPECT_EQ(dos_read_key(), 0x50); // Down
    EXPECT_EQ(dos_read_key(), 'b');
}

// A key read sends the changed screen at once, even within the display
// interval of the last frame, and takes the key already typed without
// waiting for another.
TEST_F(Terminal, AKeyTypedWhileAFrameWaitsIsReadWithoutAnother) {
    start();
    display_present();
    pty.drain();
    display_present(); // the interval starts again now
    fill_screen_with_rows();
    pty.type("k");
    std::atomic<int> key{-1};
    std::thread reader([&] { key = dos_read_key(); });
    for (int waited = 0; waited < 2000 && key == -1; waited += 10) usleep(10 * 1000);
    bool needed_another = key == -1;
    if (needed_another) pty.type("x"); // lets the reader go
    reader.join();
    EXPECT_FALSE(needed_another) << "the read waited for another key";
    EXPECT_EQ(key, 'k');
    EXPECT_NE(pty.drain().find(row_text(0)), std::string::npos) << "the frame went out";
}

// --- A window too small --------------------------------------------------------------

void resize_window(const pty_pair& pty, int cols, int rows) {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);
    raise(SIGWINCH);
}

// While the window cannot show the screen, keys typed stay unread in the
// terminal and a key read waits; once the screen is back they are read.
TEST_F(Terminal, KeysStayUnreadWhileTheWindowIsTooSmall) {
    start();
    pty.drain();
    resize_window(pty, 60, 20);
    display_present();
    EXPECT_NE(pty.drain().find("VARNETT needs"), std::string::npos) << "the notice";
    std::atomic<int> key{-1};
    std::thread reader([&] { key = dos_read_key(); });
    pty.type("ab");
    usleep(300 * 1000);
    EXPECT_EQ(key, -1) << "a key was read while the screen could not be seen";
    EXPECT_EQ(unread_bytes(pty), 2);

    resize_window(pty, SCREEN_COLS, SCREEN_ROWS);
    std::thread drainer([&] { pty.drain(); });
    reader.join();
    drainer.join();
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(dos_read_key(), 'b');
}

// A read that discards keys typed ahead discards those typed blind as well.
TEST_F(Terminal, AFlushReadDiscardsKeysTypedWhileTheWindowWasTooSmall) {
    start();
    pty.drain();
    resize_window(pty, 60, 20);
    display_present();
    EXPECT_NE(pty.drain().find("VARNETT needs"), std::string::npos) << "the notice";
    std::atomic<int> key{-1};
    std::thread reader([&] { key = dos_flush_read_key(); });
    pty.type("ab");
    usleep(300 * 1000);
    EXPECT_EQ(unread_bytes(pty), 2);

    resize_window(pty, SCREEN_COLS, SCREEN_ROWS);
    pty.drain();
    EXPECT_EQ(unread_bytes(pty), 0) << "taken and discarded once the screen was back";
    pty.type("c");
    reader.join();
    EXPECT_EQ(key, 'c');
}

// A key begun in the blind and cut short there: the flush read drops it, and
// its rest typed after the flush too, and takes the next key.
struct held_key_case {
    const char* name;
    std::string before; // typed while the window is too small
    std::string after;  // typed once the flush read has taken what came before
};

void PrintTo(const held_key_case& c, std::ostream* out) {
    *out << c.name;
}

class TerminalFlushOfAHeldKey : public Terminal,
                                public ::testing::WithParamInterface<held_key_case> {};

TEST_P(TerminalFlushOfAHeldKey, IsDroppedWithItsRest) {
    const held_key_case& c = GetParam();
    start();
    pty.drain();
    resize_window(pty, 60, 20);
    display_present();
    EXPECT_NE(pty.drain().find("VARNETT needs"), std::string::npos) << "the notice";
    std::atomic<int> key{-1};
    std::thread reader([&] { key = dos_flush_read_key(); });
    pty.type(c.before);
    usleep(100 * 1000);
    std::thread drainer([&] { pty.drain(); });
    resize_window(pty, SCREEN_COLS, SCREEN_ROWS);
    // The rest follows as soon as the flush read has taken the start, well
    // within the wait for it.
    for (int waited = 0; waited < 2000 && unread_bytes(pty) != 0; ++waited) usleep(1000);
    EXPECT_EQ(unread_bytes(pty), 0) << "taken and discarded once the screen was back";
    pty.type(c.after + "c");
    for (int waited = 0; waited < 2000 && key == -1; waited += 10) usleep(10 * 1000);
    bool swallowed = key == -1;
    if (swallowed) pty.type("x"); // lets the reader go
    reader.join();
    drainer.join();
    EXPECT_FALSE(swallowed) << "the key after the held one was dropped with it";
    EXPECT_EQ(key, 'c');
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalFlushOfAHeldKey,
    ::testing::Values(held_key_case{"lone_esc", "\x1b", ""},
                      held_key_case{"keys_then_esc", "ab\x1b", ""},
                      held_key_case{"arrow_cut_after_the_introducer", "\x1b[", "A"},
                      held_key_case{"ctrl_left_cut_before_its_final", "\x1b[1;5", "D"},
                      held_key_case{"character_cut_in_two", "\xc3", "\xa9"}),
    [](const auto& test) { return std::string(test.param.name); });

// A lone ESC is the ESC key once its wait has run out: a sequence cut by a
// slow link (gaps of up to 150 ms) is still taken whole, and the key acts
// within a quarter of a second. Timed on the real clock.
TEST_F(Terminal, ALoneEscIsTheEscKeyAfterItsWait) {
    start();
    pty.drain();
    auto typed = std::chrono::steady_clock::now();
    pty.type("\x1b");
    EXPECT_EQ(dos_read_key(), 0x1B);
    auto waited = std::chrono::steady_clock::now() - typed;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(250));
}

// --- The write loop -----------------------------------------------------------------

// The output takes nothing (EAGAIN) while the frame is written; a signal
// interrupts the wait (EINTR); then the terminal reads again and the frame
// arrives whole, after what was already waiting, in short writes.
TEST_F(Terminal, AFrameWaitsForAFullOutputAndArrivesWhole) {
    start();
    pty.drain();
    std::string waiting = pty.fill_output();
    ASSERT_FALSE(waiting.empty());
    fill_screen_with_rows();

    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        writer_tid = static_cast<pid_t>(syscall(SYS_gettid));
        display_present();
        written = true;
    });
    while (writer_tid == 0) std::this_thread::yield();
    EXPECT_TRUE(wait_until_sleeping(writer_tid, written)) << "the frame did not wait";
    pthread_kill(writer.native_handle(), SIGWINCH);
    EXPECT_TRUE(wait_until_sleeping(writer_tid, written)) << "the frame did not wait";

    // Read until the frame has been written, however long a loaded machine
    // keeps the writer from running, and then what is left.
    std::string got;
    std::thread reader([&] {
        do got += pty.drain();
        while (!written);
        got += pty.drain();
    });
    writer.join();
    reader.join();
    ASSERT_GE(got.size(), waiting.size());
    EXPECT_EQ(got.substr(0, waiting.size()), waiting);
    std::string frame = got.substr(waiting.size());
    size_t at = 0;
    for (int row0 = 0; row0 < SCREEN_ROWS; ++row0) {
        size_t found = frame.find(row_text(row0), at);
        ASSERT_NE(found, std::string::npos) << "row " << row0 + 1;
        at = found;
    }
}

// --- Stop and resume ---------------------------------------------------------------

// Everything on the master until the child has stopped or ended; false when
// it did neither within ten seconds.
bool read_until_stopped(const pty_pair& pty, pid_t child, std::string* got, int* status) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        *got += pty.drain(20);
        if (waitpid(child, status, WUNTRACED | WNOHANG) == child) {
            *got += pty.drain(20);
            return true;
        }
    }
    return false;
}

// A stop (SIGTSTP) that comes while a frame waits for a full terminal: the
// frame is finished first, then the terminal is given back and the program
// stops; once it runs again it takes the terminal back before it writes
// anything else. Were the terminal given back in the middle of the frame,
// the rest of the frame would reach it with autowrap on, scrolling it.
// The device runs in a child of its own process group, so that the stop
// stops the child alone and the test can see it stopped.
TEST(TerminalStop, AStopInTheMiddleOfAFrameComesOnceTheFrameIsWhole) {
    pty_pair pty;
    ASSERT_TRUE(pty.ok());
    plain_environment();
    int ready_pipe[2];
    ASSERT_EQ(pipe(ready_pipe), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        if (!terminal_start(pty.input, pty.output)) _exit(1);
        pty.fill_output();
        fill_screen_with_rows();
        std::atomic<pid_t> writer_tid{0};
        std::atomic<bool> written{false};
        std::thread writer([&] {
            writer_tid = static_cast<pid_t>(syscall(SYS_gettid));
            display_present();
            written = true;
        });
        while (writer_tid == 0) std::this_thread::yield();
        if (!wait_until_sleeping(writer_tid, written)) _exit(2);
        kill(getpid(), SIGTSTP);
        char byte = 1;
        if (write(ready_pipe[1], &byte, 1) != 1) _exit(3);
        writer.join();
        // Running again: the next frame is the whole screen anew.
        display_present();
        terminal_stop();
        _exit(0);
    }
    close(ready_pipe[1]);
    // The child says when the stop is sent, unless the stop stops it first.
    std::string until_stop;
    int status = 0;
    bool stopped = false;
    pollfd ready = {ready_pipe[0], POLLIN, 0};
    while (!stopped && poll(&ready, 1, 20) == 0)
        stopped = waitpid(child, &status, WUNTRACED | WNOHANG) == child;
    close(ready_pipe[0]);
    if (!stopped)
        stopped = read_until_stopped(pty, child, &until_stop, &status);
    else
        until_stop = pty.drain(20);
    if (stopped && WIFSTOPPED(status)) kill(child, SIGCONT);
    std::string after_stop;
    int end_status = 0;
    bool ended =
        stopped && WIFSTOPPED(status) && read_until_stopped(pty, child, &after_stop, &end_status);
    if (!ended) kill(child, SIGKILL);
    ASSERT_TRUE(stopped && WIFSTOPPED(status)) << "the child did not stop";
    ASSERT_TRUE(ended && WIFEXITED(end_status)) << "the child did not end after it ran again";
    EXPECT_EQ(WEXITSTATUS(end_status), 0);

    // Up to the stop: the whole frame, then the terminal given back.
    ASSERT_TRUE(ends_with(until_stop, RESTORE_BYTES + BELOW_SCREEN)) << until_stop;
    std::string frame = until_stop.substr(0, until_stop.size() - RESTORE_BYTES.size());
    EXPECT_EQ(frame.find('\x18'), std::string::npos) << "the frame was cut short";
    size_t at = 0;
    for (int row0 = 0; row0 < SCREEN_ROWS; ++row0) {
        size_t found = frame.find(row_text(row0), at);
        ASSERT_NE(found, std::string::npos) << "row " << row0 + 1 << " came after the stop";
        at = found;
    }
    // After it: the terminal taken back first, then the whole screen.
    EXPECT_EQ(after_stop.substr(0, AUTOWRAP_OFF.size()), AUTOWRAP_OFF) << after_stop;
    size_t clear = after_stop.find("\x1b[H\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << after_stop;
    EXPECT_NE(after_stop.find(row_text(SCREEN_ROWS - 1), clear), std::string::npos);
}

} // namespace
