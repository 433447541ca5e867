// Runs the real program in a real xterm on a private X server (Xvfb): keys
// typed as X key events (xdotool, through the XTEST extension, as a keyboard
// would), the screen read back as the pixels of a screenshot of the window,
// and the terminal modes recorded before and after the run.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pixels.h"

// The terminal emulators the harness can start.
// foot is a Wayland terminal: it runs in weston, whose own window on the X
// server shows it.
enum class x_terminal { xterm, kitty, urxvt, mlterm, konsole, alacritty, st, xfce4_terminal, foot };

// The name of a terminal's program and of its Debian package.
const char* x_terminal_program(x_terminal terminal);
const char* x_terminal_package(x_terminal terminal);

struct xterm_options {
    x_terminal terminal = x_terminal::xterm;
    std::string term =
        "xterm-256color"; // what xterm names itself (-tn); the others name themselves
    // xterm's font (-fn), one of the bitmap fonts of xfonts-base; empty: its
    // default, 6x13. The other terminals keep their own.
    std::string font;
    // Set by the shell inside the terminal, since xterm takes COLORTERM out
    // of its children's environment. Empty: unset.
    std::string colorterm;
    // A shell command run in the window just before the program, as an
    // earlier program would have run there.
    std::string before;
    // Bytes sent to the terminal just before the program starts, whose
    // reply is kept (reply_before): a question about its modes.
    std::string query_before;
    // The program runs inside GNU screen in the window.
    bool inside_screen = false;
    // LANG and LC_ALL in the window.
    std::string locale = "C.UTF-8";
    // The window's shell waits after the commands before the program until
    // run_program() is called: the test sees the terminal as it was then.
    bool hold_before_program = false;
};

// failure() when the terminal's window did not appear.
constexpr const char* XTERM_NO_WINDOW = "the terminal's window did not appear";

class xterm_session {
  public:
    // The tools the harness needs that are not installed, such as
    // "xterm xdotool"; empty when all are there.
    static std::string missing_tools(const xterm_options& options = {});
    // "skipped: install ..." with the packages of what is missing, or empty.
    static std::string skip_reason(const xterm_options& options = {});

    xterm_session(const std::string& binary, const xterm_options& options = {});
    ~xterm_session();
    xterm_session(const xterm_session&) = delete;
    xterm_session& operator=(const xterm_session&) = delete;

    bool started() const { return started_; }
    const std::string& workdir() const { return workdir_; }
    const std::string& failure() const { return failure_; } // why it did not start

    // Key names as xdotool knows them: Return, KP_Enter, ctrl+Left, Tab, ...
    void type(const std::string& text) const;
    void key(const std::string& name) const;
    // Escape, then waits until the window shows something else: the program
    // has taken it as the ESC key, so the next key cannot join it in an
    // escape sequence. False when nothing changed by the deadline.
    bool escape(std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;

    // Waits until the shell holds before the program (hold_before_program),
    // then lets it go on: false when it did not come there.
    bool wait_for_hold() const;
    void run_program() const;

    // The screenshot of the cells alone, without the border a terminal
    // keeps round them.
    bool screenshot(image* shot) const;
    bool save_png(const std::string& path) const;
    // Takes screenshots until the predicate holds for one; false at the
    // deadline. The first for a window that is not just the cells.
    bool wait_for_image(const std::function<bool(const image&)>& holds,
                        std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;
    bool wait_until(const std::function<bool(const cell_grid&)>& holds,
                    std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;

    // After the program ended: its exit status and the terminal's modes
    // before and after the run (stty -g).
    bool wait_for_exit(std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;
    int exit_status() const;
    std::string stty_before() const;
    std::string stty_after() const;
    // The terminal's reply to options.query_before, before the program ran.
    std::string reply_before() const;
    // After the program ended, the shell reads the bytes that the next key
    // sends: whether the keypad is back in its normal mode, for one.
    std::string bytes_of_key_after_exit(const std::string& name) const;
    // After the program ended, the shell sends a query to the terminal and
    // reads its reply: kitty's keyboard flags, for one. Either this or
    // bytes_of_key_after_exit, once.
    std::string reply_after_exit(const std::string& query) const;
    // After the program ended, the shell writes text as a shell's prompt
    // would, in the colours the terminal was left with.
    void print_prompt_after_exit(const std::string& text) const;

    // For a failed test: the window's last screenshot, the bytes the program
    // sent to the terminal and what the terminal itself printed, kept in the
    // folder under names that begin with name.
    void keep_evidence(const std::string& folder, const std::string& name) const;

  private:
    std::string display_;
    std::string window_;
    std::string workdir_;
    std::string failure_;
    std::string screen_dir_; // GNU screen's socket folder, when the program runs in screen
    int xvfb_pid_ = -1;
    int xterm_pid_ = -1;
    border border_; // pixels round the cells that screenshots leave out
    bool started_ = false;

    bool start_xvfb();
    bool start_xterm(const std::string& binary, const xterm_options& options);
    std::string x_command(const std::string& command) const;
    void make_private_home(const xterm_options& options) const;
    std::string import_command(const std::string& to) const;
};
