#include "support/tmux.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/shell.h"
#include "support/utf8.h"

namespace {

// The wrapper the pane runs. The outer sh has job control (set -m), so the
// run script is a process group of its own beside it: a stop signal then
// really stops the program (the stop of an orphaned process group would be
// dropped). The run script records the terminal modes before and after the
// program, the program's pid (the inner sh execs it), and its exit status,
// then keeps the pane open so the last screen can still be read. Each file
// is written under a temporary name and renamed, so that a reader that sees
// it sees all of it. The script's own pid (shell.pid) lets the folder be
// removed only once the script has written its last file.
constexpr const char* RUN_SCRIPT = R"(echo $$ > shell.pid
stty -g > stty.before
sh -c 'echo $$ > pid.new && mv pid.new pid; exec "$@"' sh "$@"
s=$?
stty -g > stty.after.new && mv stty.after.new stty.after
echo $s > status.new && mv status.new status
exec sleep 3600
)";

struct sgr_state {
    int fg = TMUX_DEFAULT_COLOUR;
    int bg = TMUX_DEFAULT_COLOUR;
    bool blink = false;
    bool bold = false;
    bool underline = false;
};

// Reads a colour after 38 or 48: 5;n or 2;r;g;b. Returns the parameters used.
size_t extended_colour(const std::vector<int>& p, size_t i, int* colour) {
    if (i + 2 < p.size() && p[i + 1] == 5) {
        *colour = p[i + 2];
        return 2;
    }
    if (i + 4 < p.size() && p[i + 1] == 2) {
        *colour = tmux_rgb(p[i + 2], p[i + 3], p[i + 4]);
        return 4;
    }
    return 0;
}

void apply_sgr(const std::vector<int>& p, sgr_state* s) {
    if (p.empty()) *s = sgr_state{};
    for (size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0)
            *s = sgr_state{};
        else if (v == 1)
            s->bold = true;
        else if (v == 22)
            s->bold = false;
        else if (v == 4)
            s->underline = true;
        else if (v == 24)
            s->underline = false;
        else if (v == 5)
            s->blink = true;
        else if (v == 25)
            s->blink = false;
        else if (v >= 30 && v <= 37)
            s->fg = v - 30;
        else if (v >= 90 && v <= 97)
            s->fg = 8 + v - 90;
        else if (v == 39)
            s->fg = TMUX_DEFAULT_COLOUR;
        else if (v >= 40 && v <= 47)
            s->bg = v - 40;
        else if (v >= 100 && v <= 107)
            s->bg = 8 + v - 100;
        else if (v == 49)
            s->bg = TMUX_DEFAULT_COLOUR;
        else if (v == 38)
            i += extended_colour(p, i, &s->fg);
        else if (v == 48)
            i += extended_colour(p, i, &s->bg);
    }
}

// One line of capture-pane -e output into cells; the colour state carries
// over from line to line as tmux writes only its changes.
std::vector<tmux_cell> parse_attributed_line(const std::string& line, int width, sgr_state* s) {
    std::vector<tmux_cell> row;
    size_t i = 0;
    while (i < line.size()) {
        auto b = static_cast<unsigned char>(line[i]);
        if (b == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
            size_t end = i + 2;
            while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
            if (end < line.size() && line[end] == 'm') {
                std::vector<int> params;
                std::string number;
                for (size_t k = i + 2; k <= end; ++k) {
                    if (line[k] == ';' || line[k] == ':' || line[k] == 'm') {
                        params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
                        number.clear();
                    } else {
                        number += line[k];
                    }
                }
                apply_sgr(params, s);
            }
            i = end + 1;
            continue;
        }
        if (b == 0x0E || b == 0x0F) {
            // SO and SI: tmux switches to the line-drawing set and back, no cell.
            ++i;
            continue;
        }
        int len = utf8_length(b);
        tmux_cell cell{line.substr(i, static_cast<size_t>(len)),
                       s->fg,
                       s->bg,
                       s->blink,
                       s->bold,
                       s->underline};
        row.push_back(cell);
        i += static_cast<size_t>(len);
    }
    while (static_cast<int>(row.size()) < width) {
        tmux_cell blank;
        row.push_back(blank);
    }
    return row;
}

} // namespace

bool tmux_installed() {
    static const bool installed = [] {
        int status = 0;
        run_command("command -v tmux >/dev/null 2>&1", &status);
        return status == 0;
    }();
    return installed;
}

const std::string& e2e_wrapper() {
    static const std::string wrapper = [] {
        const char* words = std::getenv("VARNETT_E2E_WRAPPER");
        return std::string(words ? words : "");
    }();
    return wrapper;
}

int e2e_slowdown() {
    // A memory checker runs a program some ten to fifty times slower; most of
    // that is at start-up and in drawing, so ten is ample for the waits here.
    return e2e_wrapper().empty() ? 1 : 10;
}

// The session's own home: the tmux server, the shell and the program find
// their settings, caches and runtime files there, never in the user's.
std::string private_home_environment(const std::string& workdir) {
    std::string home = workdir + "/.home";
    const char* folders[] = {
        "", "/.config", "/.cache", "/.local", "/.local/share", "/.local/state", "/run"};
    for (const char* folder : folders) mkdir((home + folder).c_str(), 0700);
    return "HOME=" + shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home + "/.config") +
           " XDG_CACHE_HOME=" + shell_quote(home + "/.cache") +
           " XDG_DATA_HOME=" + shell_quote(home + "/.local/share") +
           " XDG_STATE_HOME=" + shell_quote(home + "/.local/state") +
           " XDG_RUNTIME_DIR=" + shell_quote(home + "/run");
}

tmux_session::tmux_session(const std::string& binary, const tmux_options& options) {
    char dir_template[] = "/tmp/varnett-e2e-XXXXXX";
    if (!mkdtemp(dir_template)) return;
    workdir_ = dir_template;
    // The server's socket lives in the session's folder, not in a
    // /tmp/tmux-UID that would outlive the test.
    socket_path_ = workdir_ + "/tmux.socket";
    socket_ = "-S " + shell_quote(socket_path_);
    {
        std::ofstream script(workdir_ + "/run.sh");
        // A trap, not an ignored signal: the program starts with SIGINT's
        // default action.
        if (options.script_outlives_interrupt) script << "trap : INT\n";
        script << RUN_SCRIPT;
    }
    std::string home = private_home_environment(workdir_);
    std::string program = e2e_wrapper().empty() ? "" : e2e_wrapper() + " ";
    program += shell_quote(binary);
    for (const auto& arg : options.args) program += " " + shell_quote(arg);
    std::string env = options.colorterm.empty() ? "env -u COLORTERM"
                                                : "env COLORTERM=" + shell_quote(options.colorterm);
    // The program's own HOME and XDG folders, in the session's folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env += std::string(" ") + name + "=" + shell_quote(workdir_);
    env += " TERM=" + shell_quote(options.term) + " LANG=" + shell_quote(options.lang) +
           " LC_ALL=" + shell_quote(options.lang);
    for (const auto& setting : options.environment) env += " " + shell_quote(setting);
    std::string pane_command = env + " sh -c " + shell_quote("set -m; sh ./run.sh " + program);
    int status = 0;
    run_command("env " + home + " tmux " + socket_ +
                    " -f /dev/null start-server \\; set -g remain-on-exit on \\; " +
                    // The pane's command is run by sh, whatever the user's login
                    // shell (a system user's may be nologin).
                    "set -g default-shell /bin/sh \\; " + "new-session -d -x " +
                    std::to_string(options.width) + " -y " + std::to_string(options.height) +
                    " -c " + shell_quote(workdir_) + " " + shell_quote(pane_command) + " 2>&1",
                &status);
    started_ = status == 0;
}

tmux_session::~tmux_session() {
    int pid = program_pid();
    // A program left stopped would hold the pane open: let it run to its end.
    if (pid > 0 && program_stopped()) kill(pid, SIGCONT);
    run_command("tmux " + socket_ + " kill-server 2>/dev/null");
    // tmux leaves the socket file of a server it was told to end.
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
    // The run script may still be writing its last files into the folder
    // (a program that ended just now): the folder goes once the script is gone.
    std::string shell = trim_line_end(read_file(workdir_ + "/shell.pid"));
    int shell_pid = shell.empty() ? 0 : std::atoi(shell.c_str());
    for (int i = 0; shell_pid > 0 && i < 250 && !process_gone(shell_pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!workdir_.empty()) run_command("rm -rf " + shell_quote(workdir_));
}

std::string tmux_session::tmux(const std::string& arguments) const {
    return run_command("tmux " + socket_ + " " + arguments + " 2>/dev/null");
}

void tmux_session::send_text(const std::string& text) {
    tmux("send-keys -l " + shell_quote(text));
}

void tmux_session::send_key(const std::string& name) {
    tmux("send-keys " + name);
}

bool tmux_session::send_escape() {
    std::string before = screen_and_cursor();
    send_key("Escape");
    return wait_until([&] { return screen_and_cursor() != before; });
}

void tmux_session::send_bytes(const std::string& bytes) const {
    std::string keys = "send-keys -H";
    for (unsigned char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        keys += hex;
    }
    tmux(keys);
}

int tmux_session::unread_input() const {
    int fd = open(pane_tty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
    close(fd);
    return waiting;
}

std::string tmux_session::screen_and_cursor() const {
    tmux_cursor c = cursor();
    return tmux("capture-pane -p -e -N") + std::to_string(c.col0) + " " + std::to_string(c.row0) +
           (c.visible ? " shown" : " hidden");
}

void tmux_session::resize(int width, int height) {
    tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::vector<std::string> tmux_session::text() const {
    std::vector<std::string> rows;
    std::stringstream lines(tmux("capture-pane -p -N"));
    std::string line;
    while (std::getline(lines, line)) rows.push_back(line);
    return rows;
}

std::string tmux_session::row_text(int row0) const {
    auto rows = text();
    return row0 < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row0)] : "";
}

std::vector<std::vector<tmux_cell>> tmux_session::cells() const {
    std::vector<std::vector<tmux_cell>> grid;
    std::string width = trim_line_end(tmux("display -p '#{pane_width}'"));
    int columns = width.empty() ? 80 : std::atoi(width.c_str());
    std::stringstream lines(tmux("capture-pane -p -e -N"));
    std::string line;
    sgr_state state;
    while (std::getline(lines, line)) grid.push_back(parse_attributed_line(line, columns, &state));
    return grid;
}

tmux_cursor tmux_session::cursor() const {
    tmux_cursor c{-1, -1, false};
    std::stringstream answer(tmux("display -p '#{cursor_x} #{cursor_y} #{cursor_flag}'"));
    int flag = 0;
    answer >> c.col0 >> c.row0 >> flag;
    c.visible = flag != 0;
    // Where the terminal cannot give its cursor the field's colour, the
    // program hides it and draws the cell under it underlined instead.
    if (!c.visible && c.row0 >= 0 && c.col0 >= 0) {
        auto grid = cells();
        if (static_cast<size_t>(c.row0) < grid.size() &&
            static_cast<size_t>(c.col0) < grid[static_cast<size_t>(c.row0)].size())
            c.visible = grid[static_cast<size_t>(c.row0)][static_cast<size_t>(c.col0)].underline;
    }
    return c;
}

std::string tmux_session::dump() const {
    std::string out = "--- tmux screen ---\n";
    auto rows = text();
    for (size_t i = 0; i < rows.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%2zu|", i + 1);
        out += number + rows[i] + "|\n";
    }
    tmux_cursor c = cursor();
    out += "cursor col0 " + std::to_string(c.col0) + " row0 " + std::to_string(c.row0) +
           (c.visible ? " shown" : " hidden") + "\n";
    return out;
}

// With its colours, so that a hidden cursor over an underlined cell counts
// as shown, as cursor() has it.
tmux_session::snapshot tmux_session::take_snapshot() const {
    snapshot shot;
    std::stringstream lines(tmux("display -p '#{cursor_x} #{cursor_y} #{cursor_flag} "
                                 "#{pane_width}' \\; capture-pane -p -e -N"));
    std::string line;
    int columns = 80;
    if (std::getline(lines, line)) {
        std::stringstream answer(line);
        int flag = 0;
        answer >> shot.cursor.col0 >> shot.cursor.row0 >> flag >> columns;
        shot.cursor.visible = flag != 0;
    }
    sgr_state state;
    std::vector<std::vector<tmux_cell>> grid;
    while (std::getline(lines, line)) grid.push_back(parse_attributed_line(line, columns, &state));
    for (const auto& cells : grid) {
        std::string text;
        for (const tmux_cell& cell : cells) text += cell.glyph;
        shot.rows.push_back(text);
    }
    const tmux_cursor& c = shot.cursor;
    if (!c.visible && c.row0 >= 0 && c.col0 >= 0 && static_cast<size_t>(c.row0) < grid.size() &&
        static_cast<size_t>(c.col0) < grid[static_cast<size_t>(c.row0)].size())
        shot.cursor.visible =
            grid[static_cast<size_t>(c.row0)][static_cast<size_t>(c.col0)].underline;
    return shot;
}

bool tmux_session::snapshot::contains(const std::string& needle) const {
    for (const auto& r : rows)
        if (r.find(needle) != std::string::npos) return true;
    return false;
}

std::string tmux_session::snapshot::row(int row0) const {
    return row0 >= 0 && row0 < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row0)] : "";
}

bool tmux_session::wait_until(const std::function<bool()>& holds,
                              std::chrono::milliseconds deadline,
                              std::chrono::milliseconds step) const {
    auto end = std::chrono::steady_clock::now() + deadline * e2e_slowdown();
    while (true) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

bool tmux_session::screen_contains(const std::string& needle) const {
    for (const auto& row : text())
        if (row.find(needle) != std::string::npos) return true;
    return false;
}

bool tmux_session::wait_for_text(const std::string& needle,
                                 std::chrono::milliseconds deadline) const {
    return wait_until([&] { return screen_contains(needle); }, deadline);
}

int tmux_session::program_pid() const {
    if (workdir_.empty()) return 0;
    std::string pid = trim_line_end(read_file(workdir_ + "/pid"));
    return pid.empty() ? 0 : std::atoi(pid.c_str());
}

bool tmux_session::send_signal(int signal_number) const {
    int pid = 0;
    wait_until([&] { return (pid = program_pid()) > 0; }, std::chrono::seconds(10));
    return pid > 0 && kill(pid, signal_number) == 0;
}

bool tmux_session::program_stopped() const {
    int pid = program_pid();
    if (pid <= 0) return false;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'T' || stat[close + 2] == 't');
}

bool tmux_session::wait_for_exit(std::chrono::milliseconds deadline) {
    return wait_until([&] { return file_exists(workdir_ + "/status"); }, deadline);
}

int tmux_session::exit_status() const {
    std::string status = trim_line_end(read_file(workdir_ + "/status"));
    return status.empty() ? -1 : std::atoi(status.c_str());
}

std::string tmux_session::stty_before() const {
    return trim_line_end(read_file(workdir_ + "/stty.before"));
}

std::string tmux_session::stty_after() const {
    return trim_line_end(read_file(workdir_ + "/stty.after"));
}

std::string tmux_session::pane_tty() const {
    return trim_line_end(tmux("display -p '#{pane_tty}'"));
}

std::string tmux_session::stty_now() const {
    return trim_line_end(run_command("stty -g < " + shell_quote(pane_tty()) + " 2>/dev/null"));
}

void tmux_session::scribble(const std::string& bytes) const {
    std::ofstream out(pane_tty());
    out << bytes;
}
