/*
 * Each test goes through the same steps here: wine_test's SetUp asks wine_unavailable() whether a
 * run is possible, start_under_wine() builds a tmux session and waits for something on the top
 * row, and TearDown ends the program. The paths of the prefix and of the programs all hang on
 * windows_build(). Beside that stand helpers for keys, bells and terminal modes, and a small model
 * of wine's colour output: wine_draw() carries a pen from cell to cell, and wine_cell_shows()
 * compares its result with what the pane holds.
 */
#include "windows_e2e/wine_console.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/shell.h"
#include "support/terminal_screen.h"

const std::string& windows_build() {
    // Read once for the whole process, so a later change of the variable is not seen. An unset
    // variable becomes an empty string, since a std::string cannot be made from null.
    static const std::string build = [] {
        const char* named = std::getenv("VARNETT_WINDOWS_BUILD");
        return std::string(named ? named : "");
    }();
    return build;
}

std::string windows_varnett_exe() {
    const char* named = std::getenv("VARNETT_WINDOWS_EXE");
    // A variable that is set but empty counts as unset and falls through to the build's own
    // program.
    if (named && *named) return named;
    return windows_build().empty() ? "" : windows_build() + "/bin/varnett.exe";
}

std::string windows_probe_exe() {
    return windows_build().empty() ? "" : windows_build() + "/tests/console_probe.exe";
}

namespace {

std::string wine_dir() {
    return windows_build() + "/wine";
}

bool wine_installed() {
    static const bool installed = [] {
        int status = 0;
        // The status is 0 when either half succeeds: wine64 on the PATH, or the executable in its
        // library folder.
        run_command("command -v wine64 >/dev/null 2>&1 || test -x /usr/lib/wine/wine64", &status);
        return status == 0;
    }();
    return installed;
}

} // namespace

std::string wine_unavailable(const std::string& exe) {
    if (!tmux_installed()) return "skipped: install tmux";
    if (!wine_installed()) return "skipped: install wine64";
    // This must come before the prefix is looked for: with an empty build, wine_dir() would be
    // "/wine" at the root.
    if (windows_build().empty())
        // As wine_prefix_of_build.sh says it, so that the reasons make one.
        return "the tests under wine run with make windows-e2e (VARNETT_WINDOWS_BUILD names the "
               "Windows build)";
    if (access((wine_dir() + "/prefix").c_str(), F_OK) != 0)
        return "skipped: no wine prefix in " + wine_dir() + ": configure the windows preset";
    // Readable is enough, as the file is loaded by wine and not executed by Linux. An empty name
    // is reported as "the program".
    if (exe.empty() || access(exe.c_str(), R_OK) != 0)
        return "skipped: " + (exe.empty() ? std::string("the program") : exe) +
               " is not built: make windows";
    return "";
}

std::vector<std::string> wine_environment() {
    const std::string dir = wine_dir();
    return {"WINEPREFIX=" + dir + "/prefix",
            "HOME=" + dir + "/home",
            "XDG_CONFIG_HOME=" + dir + "/home/.config",
            "XDG_DATA_HOME=" + dir + "/home/.local/share",
            "XDG_CACHE_HOME=" + dir + "/home/.cache",
            "XDG_STATE_HOME=" + dir + "/home/.local/state",
            "XDG_RUNTIME_DIR=" + dir + "/run",
            "DISPLAY=",
            "WINEDEBUG=-all"};
}

std::string wine_path(const std::string& linux_path) {
    std::string windows = "Z:";
    // The path has to be absolute: /tmp/a.log becomes Z:\tmp\a.log, while a.log would become
    // Z:a.log, which is relative to the drive's current folder.
    for (char c : linux_path) windows += c == '/' ? '\\' : c;
    return windows;
}

void send_wine_key(tmux_session& session, const std::string& name) {
    if (name == "Home")
        session.send_bytes("\x1b[H");
    else if (name == "End")
        session.send_bytes("\x1b[F");
    else
        session.send_key(name);
}

::testing::AssertionResult pane_modes_given_back(const tmux_session& session) {
    std::string before = session.stty_before();
    std::string now;
    // The assignment inside the condition keeps the latest reading, so a failure message shows the
    // modes as last seen.
    if (session.wait_until([&] { return (now = session.stty_now()) == before; },
                           std::chrono::seconds(10)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the pane's modes are " << now << ", were " << before << " before the program";
}

void count_bells(tmux_session& session) {
    std::string log = session.workdir() + "/bells";
    // The hook appends one empty line to the file for each bell alert, and bells() counts those
    // lines.
    session.tmux("set -g monitor-bell on \\; set -g bell-action any \\; set-hook -g alert-bell " +
                 shell_quote("run-shell \"echo >> " + log + "\""));
}

int bells(const tmux_session& session) {
    int count = 0;
    for (char c : read_file(session.workdir() + "/bells")) count += c == '\n';
    return count;
}

// The pen must see every cell in drawing order, as a colour depends on the cells before it. From
// the start, 1E gives foreground 14 on background 1; 17 then resets both to the default, and its
// background half, still 1, is not sent again. A following 1E gets foreground 14 but stays on the
// default background, until 0E changes that half and sends background 0.
wine_colours wine_draw(wine_pen* pen, uint8_t attribute) {
    if ((attribute & 0x0F) != (pen->attribute & 0x0F)) {
        if ((attribute & 0x0F) == 7) {
            pen->fg = TMUX_DEFAULT_COLOUR;
            pen->bg = TMUX_DEFAULT_COLOUR;
        } else {
            pen->fg = ansi_colour(attribute & 0x0F);
        }
    }
    // Compared with the old attribute, so the pen is updated only after this. The exception for 07
    // keeps the default background that the reset has just set: 1E followed by 07 ends in default
    // on default.
    if ((attribute & 0xF0) != (pen->attribute & 0xF0) && attribute != 0x07)
        pen->bg = ansi_colour(attribute >> 4);
    pen->attribute = attribute;
    return {pen->fg, pen->bg};
}

wine_colours wine_colours_alone(uint8_t attribute) {
    int fg = attribute & 0x0F;
    // 1E gives 14 on 1, and 17 gives the default on 1. A black background is colour 0 here, not
    // the default.
    return {fg == 7 ? TMUX_DEFAULT_COLOUR : ansi_colour(fg), ansi_colour(attribute >> 4)};
}

::testing::AssertionResult wine_cell_shows(const tmux_cell& cell, const std::string& glyph,
                                           wine_colours colours, bool background_unknown) {
    if (cell.glyph == glyph && cell.fg == colours.fg && !cell.blink &&
        (cell.bg == colours.bg || (background_unknown && cell.bg == TMUX_DEFAULT_COLOUR)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "'" << cell.glyph << "' fg " << colour_name(cell.fg) << " bg " << colour_name(cell.bg)
           << (cell.blink ? " blinking" : "") << ", want '" << glyph << "' fg "
           << colour_name(colours.fg) << " bg " << colour_name(colours.bg)
           << (background_unknown ? " (or default)" : "");
}

std::unique_ptr<tmux_session> start_wine_program(const std::string& exe,
                                                 const std::vector<std::string>& args,
                                                 tmux_options options) {
    // The program comes first and its arguments after it. Any args or environment the caller set
    // in the options are replaced; the other options pass through.
    options.args = {exe};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.environment = wine_environment();
    // wine's console leaves the pane's ISIG on: Ctrl-C is a SIGINT to the
    // pane's job, which wine turns into the console's CTRL_C_EVENT.
    options.script_outlives_interrupt = true;
    return std::make_unique<tmux_session>(WINE_RUN_SCRIPT, options);
}

void wine_test::start_under_wine(const std::string& exe, const std::vector<std::string>& args,
                                 tmux_options options) {
    session = start_wine_program(exe, args, options);
    ASSERT_TRUE(session->started()) << "tmux did not start";
    ASSERT_TRUE(session->wait_until(
        [&] {
            // A row of nothing but spaces counts as not drawn yet.
            std::string first = session->row_text(0);
            return !first.empty() && first.find_first_not_of(' ') != std::string::npos;
        },
        WINE_START_DEADLINE))
        << "the first screen did not come under wine";
}

void wine_test::SetUp() {
    std::string missing = wine_unavailable(needed_program());
    if (!missing.empty()) GTEST_SKIP() << missing;
}

void wine_test::TearDown() {
    // TearDown also runs after a skip in SetUp, when no session was made.
    if (!session) return;
    if (HasFailure()) std::cerr << session->dump();
    // The screen and the pid have to be taken while the session still exists.
    int pid = session->program_pid();
    session.reset();
    // The pane's hang-up ends a program under wine; one that is still
    // there after that is ended by its pid, never by its name.
    for (int i = 0; pid > 0 && i < 250 && !process_gone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wait above lasts at most 250 times 20 ms, 5 seconds. The check for a positive pid
    // matters, because kill() with 0 or -1 would signal whole groups of processes.
    if (pid > 0 && !process_gone(pid)) kill(pid, SIGKILL);
}
