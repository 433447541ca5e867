// A pseudo-terminal between tmux and the program that answers the program's
// questions at start itself, as a given terminal does, after a given delay:
// a slow link, or a terminal on its first start. tmux never sees the
// questions, so it cannot answer them first. Everything else passes both
// ways unchanged, and every byte the program writes goes to a log too.
//
//   answer_proxy ANSWERS DELAY_MS LOG PROGRAM [ARGUMENTS...]
//
// ANSWERS is kitty, xterm or silent (no answer at all, not even the device
// attributes). The files "asked" and "answered" appear in the working
// folder when the questions came and when the answers went. The program
// gets HOME and the XDG folders below the working folder.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string QUESTIONS = "\x1b[?u\x1b[?2026$p\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"
                              "\x1bP$q q\x1b\\\x1b]12;?\x1b\\\x1b[c";

// The answers as each terminal gives them (recorded under Xvfb).
const char* answers_of(const std::string& terminal) {
    if (terminal == "kitty")
        return "\x1b[?0u\x1b[?2026;2$y\x1bP1$r48:2:1:2:3m\x1b\\\x1bP1$r1 q\x1b\\"
               "\x1b]12;rgb:cccc/cccc/cccc\x1b\\\x1b[?62;c";
    if (terminal == "xterm")
        return "\x1b[?2026;0$y\x1bP1$r0;48:2::1:2:3m\x1b\\\x1bP1$r2 q\x1b\\"
               "\x1b]12;rgb:0000/0000/0000\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
    return nullptr;
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool write_all(int fd, const char* bytes, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void mark(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
}

// Bytes of the program on their way to tmux, the questions taken out: a
// tail that may be the start of the questions waits for what follows.
struct question_filter {
    std::string held;
    bool asked = false;

    std::string pass(const std::string& bytes) {
        if (asked) return bytes;
        held += bytes;
        size_t at = held.find(QUESTIONS);
        if (at != std::string::npos) {
            asked = true;
            std::string out = held.substr(0, at) + held.substr(at + QUESTIONS.size());
            held.clear();
            return out;
        }
        size_t keep = 0;
        for (size_t len = std::min(held.size(), QUESTIONS.size() - 1); len > 0; --len)
            if (held.compare(held.size() - len, len, QUESTIONS, 0, len) == 0) {
                keep = len;
                break;
            }
        std::string out = held.substr(0, held.size() - keep);
        held.erase(0, held.size() - keep);
        return out;
    }
};

void own_folders() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return;
    std::string home = std::string(cwd) + "/home";
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"},
                             {"XDG_CACHE_HOME", "/.cache"},
                             {"XDG_DATA_HOME", "/.local"},
                             {"XDG_STATE_HOME", "/.state"},
                             {"XDG_RUNTIME_DIR", "/.run"}}) {
        std::string path = home + sub;
        mkdir(path.c_str(), 0700);
        setenv(name, path.c_str(), 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: answer_proxy kitty|xterm|silent DELAY_MS LOG PROGRAM...\n");
        return 2;
    }
    const char* answers = answers_of(argv[1]);
    long long delay = std::atoll(argv[2]);
    int log = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    own_folders();

    winsize size = {25, 80, 0, 0};
    ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
    termios saved;
    bool is_tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (is_tty) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    question_filter filter;
    long long due = -1;
    bool input_open = true;
    while (pid > 0) {
        int timeout = due < 0 ? -1 : static_cast<int>(std::max(0LL, due - now_ms()));
        short input_events = input_open ? POLLIN : 0;
        pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, input_events, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (due >= 0 && now_ms() >= due) {
            write_all(master, answers, std::strlen(answers));
            mark("answered");
            due = -1;
        }
        if (ready <= 0) continue;
        char bytes[4096];
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(master, bytes, sizeof bytes);
            if (n <= 0) break; // the program has ended
            if (log >= 0) write_all(log, bytes, static_cast<size_t>(n));
            bool asked_before = filter.asked;
            std::string out = filter.pass(std::string(bytes, static_cast<size_t>(n)));
            write_all(STDOUT_FILENO, out.data(), out.size());
            if (filter.asked && !asked_before) {
                mark("asked");
                if (answers) due = now_ms() + delay;
            }
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            if (n <= 0)
                input_open = false;
            else
                write_all(master, bytes, static_cast<size_t>(n));
        }
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (is_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
