#include "xterm_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/shell.h"

namespace {

constexpr auto POLL_STEP = std::chrono::milliseconds(50);
constexpr int KEY_DELAY_MS = 30;

// The script the terminal runs: the terminal's modes before and after the
// program (and its reply to a question before it, when asked), its exit
// status, then, once asked, the bytes of one more key read in raw mode or
// the reply to one more question, and the window stays open so the last
// screen can still be seen. The modes and the status are renamed into
// place, so that a test that sees the file sees all of it. Each question
// ends with the device attributes' own, whose reply ends in 'c': the reply
// is read until then. When asked, the shell holds before the program until
// told to go on, and writes a prompt after it. It begins once the window is
// on the screen with the focus: VTE sets the terminal's IUTF8 mode from its
// own side while the shell may already run, and once the shell read the
// modes before VTE had set it.
constexpr const char* RUN_SCRIPT = R"script(while [ ! -e window.shown ]; do sleep 0.02; done
stty -g > stty.before
ask() {
    stty raw -echo min 0 time 2
    cat "$1"
    : > "$2.new"
    for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
        dd bs=256 count=1 2>/dev/null >> "$2.new"
        [ "$(tail -c 1 "$2.new")" = c ] && break
    done
    mv "$2.new" "$2"
    stty "$(cat stty.before)"
}
[ -s query.before ] && ask query.before reply.before
[ -s before.sh ] && . ./before.sh
if [ -e hold ]; then
    : > held
    while [ ! -e go ]; do sleep 0.05; done
fi
"$@"
s=$?
stty -g > stty.after.new && mv stty.after.new stty.after
echo $s > status.new && mv status.new status
while [ ! -e read.key ]; do
    if [ -e prompt ] && [ ! -e prompt.shown ]; then
        cat prompt
        : > prompt.shown
    fi
    sleep 0.05
done
if [ -s query ]; then
    ask query key.bytes
else
    stty raw -echo min 1 time 5
    : > key.listening
    dd bs=64 count=1 of=key.bytes 2>/dev/null
fi
stty "$(cat stty.after)"
: > key.done
exec sleep 3600
)script";

// The device attributes' question, and its reply cut off the end of a reply.
constexpr const char* DEVICE_ATTRIBUTES_QUESTION = "\x1b[c";

std::string without_device_attributes(std::string reply) {
    size_t at = reply.rfind("\x1b[?");
    if (at != std::string::npos && !reply.empty() && reply.back() == 'c') reply.erase(at);
    return reply;
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!file_exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
    return true;
}

void end_process(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Ends a terminal and every process of its group, which it leads: what it
// started beside it, such as the session bus that dbus-run-session starts
// for Konsole, would outlive it otherwise.
void end_process_group(int pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    end_process(pid);
    kill(-pid, SIGKILL); // whatever of the group is left
}

// The environment of everything a test starts: a home, settings, caches,
// run-time files and temporary files of its own in the test's folder, and
// no session bus of the user's.
struct private_folder {
    const char* variable;
    const char* path; // under the test's folder
};
constexpr private_folder PRIVATE_FOLDERS[] = {
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "home/.config"},
    {"XDG_CACHE_HOME", "home/.cache"},
    {"XDG_DATA_HOME", "home/.local/share"},
    {"XDG_STATE_HOME", "home/.local/state"},
    {"XDG_RUNTIME_DIR", "runtime"},
    {"TMPDIR", "tmp"},
};

void set_private_environment(const std::string& workdir) {
    for (const private_folder& folder : PRIVATE_FOLDERS)
        setenv(folder.variable, (workdir + "/" + folder.path).c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
}

std::string private_environment_words(const std::string& workdir) {
    std::string words = "env -u DBUS_SESSION_BUS_ADDRESS";
    for (const private_folder& folder : PRIVATE_FOLDERS)
        words +=
            std::string(" ") + folder.variable + "=" + shell_quote(workdir + "/" + folder.path);
    return words;
}

} // namespace

const char* x_terminal_program(x_terminal terminal) {
    switch (terminal) {
    case x_terminal::kitty: return "kitty";
    case x_terminal::urxvt: return "urxvt";
    case x_terminal::mlterm: return "mlterm";
    case x_terminal::konsole: return "konsole";
    case x_terminal::alacritty: return "alacritty";
    case x_terminal::st: return "st";
    case x_terminal::xfce4_terminal: return "xfce4-terminal";
    case x_terminal::foot: return "foot";
    default: return "xterm";
    }
}

const char* x_terminal_package(x_terminal terminal) {
    switch (terminal) {
    case x_terminal::urxvt: return "rxvt-unicode";
    case x_terminal::st: return "stterm";
    default: return x_terminal_program(terminal);
    }
}

namespace {

bool installed(const std::string& tool) {
    int status = 0;
    run_command("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Each tool the harness needs, with the package it comes in.
std::vector<std::pair<std::string, std::string>> needed_tools(const xterm_options& options) {
    std::vector<std::pair<std::string, std::string>> tools = {
        {x_terminal_program(options.terminal), x_terminal_package(options.terminal)},
        {"Xvfb", "xvfb"},
        {"xdotool", "xdotool"},
        {"import", "imagemagick"}};
    if (options.terminal == x_terminal::konsole || options.terminal == x_terminal::xfce4_terminal)
        tools.push_back({"dbus-run-session", "dbus"});
    if (options.terminal == x_terminal::foot) tools.push_back({"weston", "weston"});
    if (options.inside_screen) tools.push_back({"screen", "screen"});
    return tools;
}

} // namespace

std::string xterm_session::missing_tools(const xterm_options& options) {
    std::string missing;
    for (const auto& [tool, package] : needed_tools(options))
        if (!installed(tool)) missing += std::string(missing.empty() ? "" : " ") + tool;
    return missing;
}

std::string xterm_session::skip_reason(const xterm_options& options) {
    std::string packages, missing;
    for (const auto& [tool, package] : needed_tools(options)) {
        packages += " " + package;
        if (!installed(tool)) missing += " " + tool;
    }
    if (missing.empty()) return "";
    return "skipped: install" + packages + " (missing:" + missing + ")";
}

// The X server picks a free display number itself (-displayfd), so that
// parallel runs never meet on one display; its lock file in /tmp goes with
// it.
bool xterm_session::start_xvfb() {
    int number_pipe[2];
    if (pipe(number_pipe) != 0) return false;
    xvfb_pid_ = fork();
    if (xvfb_pid_ == 0) {
        close(number_pipe[0]);
        set_private_environment(workdir_);
        // The leak check of a sanitizer build cannot run under strace and
        // would end the program with an error; the other tests keep it.
        const char* asan = getenv("ASAN_OPTIONS");
        std::string asan_options = asan != nullptr && *asan != 0 ? std::string(asan) + ":" : "";
        setenv("ASAN_OPTIONS", (asan_options + "detect_leaks=0").c_str(), 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        std::string fd = std::to_string(number_pipe[1]);
        // Clients reach it by its abstract socket alone: no socket, and so
        // no /tmp/.X11-unix, in the file system.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-nolisten", "unix", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(number_pipe[1]);
    std::string number;
    pollfd ready = {number_pipe[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&ready, 1, 10000) > 0) {
        char bytes[16];
        ssize_t n = read(number_pipe[0], bytes, sizeof bytes);
        if (n <= 0) break;
        number.append(bytes, static_cast<size_t>(n));
    }
    close(number_pipe[0]);
    number = trim_line_end(number);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
}

namespace {

// The command line that opens the terminal with 80x25 cells from the top
// left corner of its window, and no border, scroll bar or padding round
// them where the terminal lets them go, so that the window is the cells.
// The command to run follows.
std::vector<std::string> terminal_words(const xterm_options& options) {
    switch (options.terminal) {
    case x_terminal::kitty:
        return {"kitty",
                "--config",
                "NONE",
                "-o",
                "initial_window_width=80c",
                "-o",
                "initial_window_height=25c",
                "-o",
                "remember_window_size=no",
                "-o",
                "placement_strategy=top-left",
                "-o",
                "window_padding_width=0",
                "-o",
                "enable_audio_bell=no"};
    case x_terminal::urxvt:
        return {"urxvt", "-geometry", "80x25+0+0", "-b", "0", "-w", "0", "+sb", "-e"};
    case x_terminal::mlterm:
        return {"mlterm", "--geometry=80x25+0+0", "--sbmod=none", "--border=0", "-e"};
    case x_terminal::konsole:
        // Konsole wants a session bus; its profile in the private settings
        // gives it 80x25 cells and no scroll bar.
        return {"dbus-run-session", "--", "konsole", "--nofork", "--hide-menubar",
                "--hide-tabbar",    "-e"};
    case x_terminal::alacritty:
        return {"alacritty",
                "--config-file",
                "/dev/null",
                "-o",
                "window.dimensions.columns=80",
                "-o",
                "window.dimensions.lines=25",
                "-o",
                "window.position.x=0",
                "-o",
                "window.position.y=0",
                "-o",
                "window.padding.x=0",
                "-o",
                "window.padding.y=0",
                "-o",
                "ipc_socket=false", // no socket of its own in /tmp
                "-e"};
    case x_terminal::st:
        // st keeps a border of two pixels round the cells (its borderpx);
        // at 15 pixels its cells are 9x18 and hold their glyphs.
        return {"st", "-g", "80x25+0+0", "-f", "DejaVu Sans Mono:pixelsize=15", "-e"};
    case x_terminal::xfce4_terminal:
        // A VTE terminal: no padding round the cells (gtk.css in the
        // private settings), no menu, tool or scroll bar, no border.
        return {"dbus-run-session",
                "--",
                "xfce4-terminal",
                "--disable-server",
                "--geometry=80x25+0+0",
                "--hide-menubar",
                "--hide-toolbar",
                "--hide-scrollbar",
                "--hide-borders",
                "--font=DejaVu Sans Mono 10",
                "-x"};
    case x_terminal::foot:
        // weston's window on the X server shows foot full size: 80x25
        // cells of 9x18 pixels in DejaVu Sans Mono at 15 pixels, whose
        // glyphs keep inside their cells.
        return {"sh", "foot.sh"};
    default: {
        // xterm: the bitmap font asked for, or its default.
        std::vector<std::string> words = {"xterm", "-geometry", "80x25+0+0", "-b",        "0",
                                          "-u8",   "+sb",       "-tn",       options.term};
        if (!options.font.empty()) {
            words.push_back("-fn");
            words.push_back(options.font);
        }
        words.push_back("-e");
        return words;
    }
    }
}

// The class of the terminal's window, for the terminals that do not name
// their process in it.
const char* window_class(x_terminal terminal) {
    switch (terminal) {
    case x_terminal::urxvt: return "URxvt";
    case x_terminal::mlterm: return "mlterm";
    case x_terminal::konsole: return "konsole";
    case x_terminal::alacritty: return "Alacritty";
    case x_terminal::xfce4_terminal: return "Xfce4-terminal";
    case x_terminal::foot: return "weston";
    default: return nullptr;
    }
}

// GNU screen on nothing of the machine's or the user's own: its socket in a
// private folder (SCREENDIR) instead of /run/screen, which only root may
// make, settings of its own with no opening notice instead of /etc/screenrc
// and ~/.screenrc, HOME in the test's folder. A named session, so that it
// can be ended whatever becomes of the test: a closed window only
// detaches screen, and would leave the program running.
constexpr const char* SCREEN_RC = "startup_message off\n";
constexpr const char* SCREEN_SESSION = "varnett-x";

// weston in a window of the X server, one client shown full size in it:
// the terminal and the command that follow. The window is 80x25 of foot's
// cells; the pointer stands in its top right corner, out of the cells the
// tests look at, and foot hides it once a key is typed.
constexpr const char* FOOT_SCRIPT = R"script(weston --backend=x11-backend.so --use-pixman \
    --shell=kiosk-shell.so --width=720 --height=450 --socket=wayland-varnett --no-config &
while [ ! -S "$XDG_RUNTIME_DIR/wayland-varnett" ]; do sleep 0.05; done
WAYLAND_DISPLAY=wayland-varnett exec foot -o pad=0x0 -o dpi-aware=no \
    -o "font=DejaVu Sans Mono:pixelsize=15" -o mouse.hide-when-typing=yes "$@"
)script";

// Settings of the terminals' own, in the private home: Konsole's profile
// puts 80x25 cells at the top left of its window with no scroll bar; VTE
// keeps no padding round its cells.
constexpr const char* KONSOLE_PROFILE = "[General]\nName=varnett\nTerminalColumns=80\n"
                                        "TerminalRows=25\nTerminalMargin=0\nTerminalCenter=false\n"
                                        "[Scrolling]\nScrollBarPosition=2\n";
constexpr const char* KONSOLE_RC = "[Desktop Entry]\nDefaultProfile=varnett.profile\n";
constexpr const char* VTE_CSS = "vte-terminal { padding: 0; }\n";

// The program runs under strace, which writes down every byte it sends to
// the terminal (its writes to standard output) for a failed test to keep.
constexpr const char* PROGRAM_TRACE = "program.trace";
// What the terminal itself prints, and the compositor under foot.
constexpr const char* TERMINAL_LOG = "terminal.log";

// The pixels a terminal keeps round its cells: st's borderpx; Konsole's
// tool bar above them (its height in the fonts of Debian's Konsole) and
// the frame of its view.
border border_of(x_terminal terminal) {
    switch (terminal) {
    case x_terminal::st: return {2, 2, 2, 2};
    case x_terminal::konsole: return {3, 32, 5, 0};
    default: return {};
    }
}

// The bytes of the program's writes to standard output, from strace's
// lines such as: 123 write(1, "\x1b\x5b...", 12) = 12
std::string terminal_bytes_of_trace(const std::string& trace) {
    std::string bytes;
    std::istringstream lines(trace);
    std::string line;
    const std::string call = "write(1, \"";
    while (std::getline(lines, line)) {
        size_t at = line.find(call);
        if (at == std::string::npos) continue;
        for (at += call.size(); at + 3 < line.size() && line[at] == '\\' && line[at + 1] == 'x';
             at += 4)
            bytes += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
    }
    return bytes;
}

} // namespace

void xterm_session::make_private_home(const xterm_options& options) const {
    for (const private_folder& folder : PRIVATE_FOLDERS)
        run_command("mkdir -p -m 700 " + shell_quote(workdir_ + "/" + folder.path));
    const std::string home = workdir_ + "/home";
    if (options.terminal == x_terminal::konsole) {
        run_command("mkdir -p " + shell_quote(home + "/.local/share/konsole"));
        std::ofstream(home + "/.local/share/konsole/varnett.profile") << KONSOLE_PROFILE;
        std::ofstream(home + "/.config/konsolerc") << KONSOLE_RC;
    }
    if (options.terminal == x_terminal::xfce4_terminal) {
        run_command("mkdir -p " + shell_quote(home + "/.config/gtk-3.0"));
        std::ofstream(home + "/.config/gtk-3.0/gtk.css") << VTE_CSS;
    }
    if (options.terminal == x_terminal::foot) std::ofstream(workdir_ + "/foot.sh") << FOOT_SCRIPT;
}

bool xterm_session::start_xterm(const std::string& binary, const xterm_options& options) {
    make_private_home(options);
    border_ = border_of(options.terminal);
    if (options.hold_before_program) std::ofstream(workdir_ + "/hold") << "";
    std::ofstream(workdir_ + "/run.sh") << RUN_SCRIPT;
    std::ofstream(workdir_ + "/before.sh") << options.before;
    if (!options.query_before.empty())
        std::ofstream(workdir_ + "/query.before")
            << options.query_before << DEVICE_ATTRIBUTES_QUESTION;
    std::vector<std::string> words = terminal_words(options);
    // "env -u COLORTERM" or "env COLORTERM=...": the shell in the window sets
    // what xterm took away, or what kitty set of its own accord.
    for (const char* word : {"sh", "run.sh", "env"}) words.push_back(word);
    if (options.colorterm.empty()) {
        words.push_back("-u");
        words.push_back("COLORTERM");
    } else {
        words.push_back("COLORTERM=" + options.colorterm);
    }
    if (options.inside_screen) {
        std::ofstream(workdir_ + "/screenrc") << SCREEN_RC;
        screen_dir_ = workdir_ + "/screens";
        mkdir(screen_dir_.c_str(), 0700); // screen refuses a folder others may enter
        for (const std::string& word :
             {"SCREENDIR=" + screen_dir_, std::string("SYSSCREENRC=/dev/null"), "HOME=" + workdir_,
              std::string("screen"), std::string("-c"), std::string("screenrc"), std::string("-S"),
              std::string(SCREEN_SESSION)})
            words.push_back(word);
    }
    if (installed("strace"))
        for (const char* word : {"strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=write", "-xx",
                                 "-s", "1000000", "-o", PROGRAM_TRACE})
            words.push_back(word);
    words.push_back(binary);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    xterm_pid_ = fork();
    if (xterm_pid_ == 0) {
        // A process group of its own, which the end of the session ends.
        setpgid(0, 0);
        if (chdir(workdir_.c_str()) != 0) _exit(127);
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("LANG", options.locale.c_str(), 1);
        setenv("LC_ALL", options.locale.c_str(), 1);
        for (const char* name : {"COLORTERM", "STY", "TMUX", "TMUX_PANE"}) unsetenv(name);
        set_private_environment(workdir_);
        // The leak check of a sanitizer build cannot run under strace and
        // would end the program with an error; the other tests keep it.
        const char* asan = getenv("ASAN_OPTIONS");
        std::string asan_options = asan != nullptr && *asan != 0 ? std::string(asan) + ":" : "";
        setenv("ASAN_OPTIONS", (asan_options + "detect_leaks=0").c_str(), 1);
        int null_fd = open("/dev/null", O_RDWR);
        int log_fd = open(TERMINAL_LOG, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (xterm_pid_ > 0) setpgid(xterm_pid_, xterm_pid_); // before it can run, too
    // Only a window on the screen: kitty makes a hidden one of its own first.
    const char* by_class = window_class(options.terminal);
    std::string found = x_command(
        "xdotool search --sync --onlyvisible " +
        (by_class ? std::string("--class ") + by_class : "--pid " + std::to_string(xterm_pid_)) +
        " 2>/dev/null");
    window_ = trim_line_end(found.substr(0, found.find('\n')));
    if (window_.empty()) return false;
    x_command("xdotool windowfocus --sync " + window_ + " 2>/dev/null");
    if (options.terminal == x_terminal::foot) x_command("xdotool mousemove 719 0");
    std::ofstream(workdir_ + "/window.shown") << "";
    return true;
}

xterm_session::xterm_session(const std::string& binary, const xterm_options& options) {
    char dir_template[] = "/tmp/varnett-xterm-XXXXXX";
    if (!mkdtemp(dir_template)) {
        failure_ = "no temporary folder";
        return;
    }
    workdir_ = dir_template;
    if (!start_xvfb()) {
        failure_ = "Xvfb did not start";
        return;
    }
    if (!start_xterm(binary, options)) {
        failure_ = XTERM_NO_WINDOW;
        return;
    }
    started_ = true;
}

xterm_session::~xterm_session() {
    if (!screen_dir_.empty())
        run_command("SCREENDIR=" + shell_quote(screen_dir_) + " screen -S " + SCREEN_SESSION +
                    " -X quit >/dev/null 2>&1");
    end_process_group(xterm_pid_);
    end_process(xvfb_pid_);
    if (!workdir_.empty()) run_command("rm -rf " + shell_quote(workdir_));
}

// Every X client runs under a time limit: one that hangs fails its step
// instead of holding the test.
std::string xterm_session::x_command(const std::string& command) const {
    return run_command(private_environment_words(workdir_) + " DISPLAY=" + display_ +
                       " timeout 20 " + command);
}

void xterm_session::type(const std::string& text) const {
    x_command("xdotool type --delay " + std::to_string(KEY_DELAY_MS) + " -- " + shell_quote(text));
}

void xterm_session::key(const std::string& name) const {
    x_command("xdotool key --delay " + std::to_string(KEY_DELAY_MS) + " " + shell_quote(name));
}

bool xterm_session::escape(std::chrono::milliseconds deadline) const {
    image before;
    if (!screenshot(&before)) return false;
    key("Escape");
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        image now;
        if (screenshot(&now) && now.pixels != before.pixels) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
}

std::string xterm_session::import_command(const std::string& to) const {
    return "import -window " + window_ + " -depth 8 " + shell_quote(to) + " 2>/dev/null";
}

bool xterm_session::screenshot(image* shot) const {
    image window;
    if (!parse_ppm(x_command(import_command("ppm:-")), &window)) return false;
    return without_border(window, border_, shot);
}

bool xterm_session::save_png(const std::string& path) const {
    int status = 0;
    x_command(import_command("png:" + path));
    run_command("test -s " + shell_quote(path), &status);
    return status == 0;
}

// The window is given the focus again: urxvt, for one, still draws the
// hollow cursor of a window without it after the first time.
bool xterm_session::wait_for_hold() const {
    if (!wait_for_file(workdir_ + "/held", std::chrono::seconds(15))) return false;
    x_command("xdotool windowfocus --sync " + window_ + " 2>/dev/null");
    return true;
}

void xterm_session::run_program() const {
    std::ofstream(workdir_ + "/go") << "";
}

void xterm_session::print_prompt_after_exit(const std::string& text) const {
    std::ofstream(workdir_ + "/prompt.new") << text;
    std::rename((workdir_ + "/prompt.new").c_str(), (workdir_ + "/prompt").c_str());
}

void xterm_session::keep_evidence(const std::string& folder, const std::string& name) const {
    run_command("mkdir -p " + shell_quote(folder));
    const std::string stem = folder + "/" + name;
    if (!window_.empty()) save_png(stem + ".png");
    std::string trace = read_file(workdir_ + "/" + PROGRAM_TRACE);
    write_file(stem + ".output",
               trace.empty() ? "(not recorded: install strace)\n" : terminal_bytes_of_trace(trace));
    write_file(stem + ".terminal.log", read_file(workdir_ + "/" + TERMINAL_LOG));
}

bool xterm_session::wait_for_image(const std::function<bool(const image&)>& holds,
                                   std::chrono::milliseconds deadline) const {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        image shot;
        if (screenshot(&shot) && holds(shot)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
}

bool xterm_session::wait_until(const std::function<bool(const cell_grid&)>& holds,
                               std::chrono::milliseconds deadline) const {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        image shot;
        if (screenshot(&shot)) {
            cell_grid cells(shot);
            if (cells.valid() && holds(cells)) return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(POLL_STEP);
    }
}

bool xterm_session::wait_for_exit(std::chrono::milliseconds deadline) const {
    return wait_for_file(workdir_ + "/status", deadline);
}

int xterm_session::exit_status() const {
    std::string status = trim_line_end(read_file(workdir_ + "/status"));
    return status.empty() ? -1 : std::atoi(status.c_str());
}

std::string xterm_session::stty_before() const {
    return trim_line_end(read_file(workdir_ + "/stty.before"));
}

std::string xterm_session::reply_before() const {
    return without_device_attributes(read_file(workdir_ + "/reply.before"));
}

std::string xterm_session::stty_after() const {
    return trim_line_end(read_file(workdir_ + "/stty.after"));
}

std::string xterm_session::reply_after_exit(const std::string& query) const {
    std::ofstream(workdir_ + "/query") << query << DEVICE_ATTRIBUTES_QUESTION;
    std::ofstream(workdir_ + "/read.key") << "";
    if (!wait_for_file(workdir_ + "/key.done", std::chrono::seconds(10))) return "";
    return without_device_attributes(read_file(workdir_ + "/key.bytes"));
}

std::string xterm_session::bytes_of_key_after_exit(const std::string& name) const {
    std::ofstream(workdir_ + "/read.key") << "";
    // The shell has put the terminal in raw mode before it says it listens:
    // from then on the key's bytes wait for it as they are.
    if (!wait_for_file(workdir_ + "/key.listening", std::chrono::seconds(10))) return "";
    key(name);
    if (!wait_for_file(workdir_ + "/key.done", std::chrono::seconds(10))) return "";
    return read_file(workdir_ + "/key.bytes");
}
