// Runs a Windows console program of the Windows build under wine in a
// private tmux server, and reads its screen back: the end-to-end tests of
// varnett.exe, driven from Linux. The session is the tmux one of the Linux
// tests (support/tmux.h), with the program started through
// cmake/wine_run.sh in the Windows build's own prefix, HOME and XDG folders
// (build/windows/wine, which the Windows configure makes), never ~/.wine.
//
// wine keeps its server's socket in a folder under TMPDIR that outlives the
// server; wine_run.sh and wine_prefix.sh point TMPDIR into the prefix, so
// that nothing is left in the machine's /tmp.
//
// What wine 8's console shows in an 80x25 tmux pane, learnt with
// console_probe and checked again by wine_console_test.cpp:
// - Start: the first screen comes some 10 s after the start when the prefix
//   is new (wine makes it first), 1.1 s when no wineserver runs, 0.2 s when
//   one still does (it lingers 3 s after its last program).
// - Cells: WriteConsoleOutputW's cells come out as SGR in the 16 ANSI
//   colours (30-37, 90-97, 40-47, 100-107), so a PC colour reads back as
//   ansi_colour() gives it; every code page 437 glyph is its Unicode
//   character. Attribute bit 7 is a bright background, never a blink.
// - A grey foreground (attribute x7) is sent as SGR 0: the cell shows the
//   terminal's default colours, and so do the cells after it that share its
//   background, up to the next change of background. A black background
//   reads as the default until another background has been sent.
// - The colour table: GetConsoleScreenBufferInfoEx reads sixteen zeros;
//   SetConsoleScreenBufferInfoEx takes a table only with the window as it
//   was read (Windows's window one cell larger fails with error 87), and
//   the pane's colours stay the same: wine sends colour numbers, not RGB.
// - Keys: each key arrives as KEY_EVENT records, down then up, with the PC
//   scan code (Up 48, Down 50, Left 4B, Right 4D, Ins 52, Del 53, F1 3B,
//   Enter 1C with character 0D, Backspace 0E with 08, Esc 01 with character
//   0, Tab 0F, PgUp 49, PgDn 51); Shift and Ctrl as records of their own.
//   tmux's Home and End (ESC [1~, ESC [4~) arrive as virtual key 0 and scan
//   code 0; an xterm's ESC [H and ESC [F arrive as VK_HOME 47 and VK_END 4F,
//   so send_wine_key() sends those.
// - Ctrl-C reaches the SetConsoleCtrlHandler handler as CTRL_C_EVENT, with
//   no key record, even with ENABLE_PROCESSED_INPUT off: wine leaves the
//   pane's ISIG on, so the pane's job gets SIGINT, which wine passes on.
// - A BEL written with WriteConsoleW never reaches the pane; Beep() rings.
// - A resize of the pane gives no WINDOW_BUFFER_SIZE_EVENT.
// - End: the pane keeps the program's last screen (no alternate screen);
//   the cursor stays where the program left it, hidden if it hid it; the
//   pane's terminal modes come back (from wine's console process, a moment
//   after the program's process ended); the exit status passes through.
//   A screen buffer made active again is not drawn again.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/tmux.h"

// The Windows build under test, named by VARNETT_WINDOWS_BUILD (make
// windows-e2e sets it); empty when it is unset.
const std::string& windows_build();
// varnett.exe of that build, or the one VARNETT_WINDOWS_EXE names.
std::string windows_varnett_exe();
// The console probe of that build.
std::string windows_probe_exe();
// Why a program cannot be run under wine here (no tmux, no wine, no
// Windows build, no such program), or empty.
std::string wine_unavailable(const std::string& exe);

// The settings of every run under wine: the build's own prefix with HOME and
// the XDG folders beside it, and wine's own messages off.
std::vector<std::string> wine_environment();
// The name a Windows program gives a Linux path: wine's drive Z: is /.
std::string wine_path(const std::string& linux_path);

// How long the first screen may take: a cold wineserver, a loaded machine.
constexpr std::chrono::seconds WINE_START_DEADLINE{60};

// Sends a key by tmux's name, as wine reads it: Home and End go as an
// xterm's bytes (ESC [H, ESC [F), since tmux's own arrive as virtual key 0.
void send_wine_key(tmux_session& session, const std::string& name);

// Whether the pane's terminal modes come back to what they were before the
// program, by the deadline: wine's console process gives them back a moment
// after the program's own process has ended, so the run script's reading
// right after the program may still find them raw.
::testing::AssertionResult pane_modes_given_back(const tmux_session& session);

// tmux counts the bells the pane rings (in the file "bells" of the
// session's folder) from the call on.
void count_bells(tmux_session& session);
int bells(const tmux_session& session);

// What wine's console has sent the pane so far: the attribute it last drew
// in and the colours the pane holds for it. It starts as attribute 07 in
// the pane's default colours.
struct wine_pen {
    uint8_t attribute = 0x07;
    int fg = TMUX_DEFAULT_COLOUR;
    int bg = TMUX_DEFAULT_COLOUR;
};
struct wine_colours {
    int fg;
    int bg;
};
// The colours of the next cell wine draws, in the attribute, after the
// pen's: a change to a grey foreground is sent as SGR 0, and a background
// only when it changed (and the attribute is not 07).
wine_colours wine_draw(wine_pen* pen, uint8_t attribute);

// The colours of a cell in the attribute as far as the attribute alone
// decides them: the foreground always, the background unless a grey reset
// came before it.
wine_colours wine_colours_alone(uint8_t attribute);

// Whether the cell shows the glyph in the colours given. With
// background_unknown, the cell's background may be the default instead: a
// cell redrawn later, after cells of wine's choosing, may follow a grey reset.
::testing::AssertionResult wine_cell_shows(const tmux_cell& cell, const std::string& glyph,
                                           wine_colours colours, bool background_unknown = false);

// A program of the Windows build started under wine in a tmux session and
// folder of its own (the program's working folder), not waited for.
std::unique_ptr<tmux_session> start_wine_program(const std::string& exe,
                                                 const std::vector<std::string>& args,
                                                 tmux_options options = {});

// The fixture of the tests under wine: a program of the Windows build in its
// own tmux session and folder; its screen in the failure message of a test
// that failed; the program ended (by its pid) if it is still running at the
// end, so that nothing outlives the test.
class wine_test : public ::testing::Test {
  protected:
    std::unique_ptr<tmux_session> session;

    // Starts the program under wine in the session's folder and waits for
    // its first screen (something drawn on the top row). The session's
    // program pid is the wine process's.
    void start_under_wine(const std::string& exe, const std::vector<std::string>& args = {},
                          tmux_options options = {});
    // A file in the folder the program runs in.
    std::string path(const std::string& name) const { return session->workdir() + "/" + name; }

    // Skips the test, saying why, where it cannot run.
    virtual std::string needed_program() const = 0;
    void SetUp() override;
    void TearDown() override;
};
