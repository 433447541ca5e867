// Runs the real program in a real terminal for end-to-end tests: a private
// tmux server with one window, keys sent by name or as text, the screen read
// back with its colours, and the terminal modes recorded before and after the
// run so a test can tell that the program gave the terminal back.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/shell.h"

struct tmux_options {
    int width = 80;
    int height = 25;
    // The plain xterm entry: 16 colours, which the colour checks of the
    // sessions expect; a *-256color TERM gets the 256-colour palette.
    std::string term = "xterm";
    std::string colorterm;        // empty: COLORTERM unset
    std::string lang = "C.UTF-8"; // LANG and LC_ALL
    // Run the program as a job of an interactive shell with job control, so
    // that a stop signal really stops it and "fg" resumes it. Otherwise the
    // program runs under a plain sh that records stty before and after.
    bool job_shell = false;
    std::vector<std::string> args;
    // The run script outlives a SIGINT sent to its process group, as a
    // terminal sends one for Ctrl-C while its ISIG mode is on (wine's console
    // leaves it on): the program's own handling decides, and its status is
    // still recorded. The program itself gets SIGINT as before.
    bool script_outlives_interrupt = false;
    // NAME=value settings for the program, after the session's own (its
    // HOME and XDG folders among them), such as a wine prefix's.
    std::vector<std::string> environment;
};

// A colour as tmux reports it: DEFAULT, a palette index 0-255, or RGB(r, g, b).
constexpr int TMUX_DEFAULT_COLOUR = -1;
constexpr int tmux_rgb(int r, int g, int b) {
    return 0x1000000 | (r << 16) | (g << 8) | b;
}

struct tmux_cell {
    std::string glyph = " "; // UTF-8
    int fg = TMUX_DEFAULT_COLOUR;
    int bg = TMUX_DEFAULT_COLOUR;
    bool blink = false;
    bool bold = false;
    bool underline = false; // the cell drawn as the cursor
};

// The cursor as the user sees it: the terminal's own, or the cell the
// program draws underlined in its place.
struct tmux_cursor {
    int col0;
    int row0;
    bool visible;
};

class tmux_session {
  public:
    tmux_session(const std::string& binary, const tmux_options& options = {});
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    bool started() const { return started_; }
    const std::string& workdir() const { return workdir_; }

    void send_text(const std::string& text); // typed literally
    void send_key(const std::string& name);  // Left, C-Left, BSpace, DC, Tab, Enter, ...
    // Escape, then waits until the screen or the cursor changes: the program
    // has taken it as the ESC key, so the next key cannot join it in an escape
    // sequence. False when nothing changed by the deadline. For an ESC that
    // changes nothing on the screen, send_key("Escape") and wait for its
    // effect (a bell) instead.
    bool send_escape();
    // Bytes as the terminal sends them, whatever they are: not keys that tmux
    // would translate.
    void send_bytes(const std::string& bytes) const;
    // Bytes typed into the terminal that no program has read yet; -1 when
    // the terminal cannot be asked.
    int unread_input() const;
    void resize(int width, int height);

    // The screen as rows of UTF-8 text (trailing blanks kept to the width).
    std::vector<std::string> text() const;
    std::string row_text(int row0) const;
    // The screen as cells with colours.
    std::vector<std::vector<tmux_cell>> cells() const;
    tmux_cursor cursor() const;
    // The whole screen, numbered, for failure messages.
    std::string dump() const;
    // The screen's rows and the cursor read in one call of tmux, for a
    // driver that polls: a third of the processes of text() and cursor().
    struct snapshot {
        std::vector<std::string> rows;
        tmux_cursor cursor{-1, -1, false};
        bool contains(const std::string& needle) const;
        std::string row(int row0) const;
    };
    snapshot take_snapshot() const;

    // Polls the screen until the predicate holds; false at the deadline. A
    // driver that runs many sessions at once polls less often (step).
    bool wait_until(const std::function<bool()>& holds,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10),
                    std::chrono::milliseconds step = std::chrono::milliseconds(20)) const;
    bool wait_for_text(const std::string& needle,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    bool screen_contains(const std::string& needle) const;

    // The program's process id (0 when unknown), and signals to it.
    int program_pid() const;
    bool send_signal(int signal_number) const;
    // Whether the process is stopped (state T in /proc).
    bool program_stopped() const;

    // After the program ended: its exit status as sh reports it (128 + n for
    // signal n), and the terminal modes before and after the run.
    bool wait_for_exit(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    int exit_status() const;
    std::string stty_before() const;
    std::string stty_after() const;
    // The pane's terminal device, such as /dev/pts/7.
    std::string pane_tty() const;
    // The pane terminal's modes right now (stty -g), read from outside.
    std::string stty_now() const;
    // Writes bytes to the pane's terminal from outside, as another program would.
    void scribble(const std::string& bytes) const;

    // Runs a tmux command on this session's server, returning its output.
    std::string tmux(const std::string& arguments) const;
    // The screen with its colours and the cursor, as one text to compare.
    std::string screen_and_cursor() const;

  private:
    std::string socket_;      // the server's socket as tmux's option (-S path)
    std::string socket_path_; // the server's socket file, removed at the end
    std::string workdir_;
    bool started_ = false;
};

// Whether a tmux to run the program in is installed.
bool tmux_installed();

// The program may run under a wrapper, such as valgrind: the shell words in
// the environment variable VARNETT_E2E_WRAPPER go before it. Empty when unset.
const std::string& e2e_wrapper();
// How many times slower the program runs under the wrapper: every deadline
// of the driver and the settling time after ESC are stretched by it.
int e2e_slowdown();
