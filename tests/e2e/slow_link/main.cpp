// A slow link between a terminal and a program, as ssh over a bad network
// gives one: the program runs on a pseudo-terminal of its own, what it
// writes goes to the terminal at once, and what the terminal sends reaches
// it one byte at a time, each byte a set gap after the one before. So every
// key sequence arrives cut at every byte.
//
//   slow_link GAP_MS PROGRAM [ARGUMENTS...]
//
// Ends when the program ends, with its exit status (128 + n for signal n).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using steady = std::chrono::steady_clock;

bool write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Relays until the program has closed its terminal: its output at once,
// the terminal's input byte by byte with the gap between bytes.
void relay(int master, std::chrono::milliseconds gap) {
    std::string pending; // from the terminal, not yet passed on
    size_t next = 0;
    steady::time_point due = steady::now();
    for (;;) {
        int timeout = -1;
        if (next < pending.size()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - steady::now());
            timeout = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        char bytes[4096];
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(master, bytes, sizeof bytes);
            bool interrupted = n < 0 && (errno == EINTR || errno == EAGAIN);
            if (n <= 0 && !interrupted) return; // the program has closed its terminal
            if (n > 0 && !write_all(STDOUT_FILENO, bytes, static_cast<size_t>(n))) return;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            if (n > 0) {
                if (next == pending.size()) {
                    pending.clear();
                    next = 0;
                }
                pending.append(bytes, static_cast<size_t>(n));
            }
        }
        if (next < pending.size() && steady::now() >= due) {
            if (!write_all(master, &pending[next], 1)) return;
            ++next;
            due = steady::now() + gap;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: slow_link GAP_MS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::chrono::milliseconds gap(std::atoi(argv[1]));
    winsize size = {25, 80, 0, 0};
    ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
    termios saved;
    bool is_terminal = tcgetattr(STDIN_FILENO, &saved) == 0;

    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return 1;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    if (is_terminal) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    relay(master, gap);
    int status = 0;
    waitpid(pid, &status, 0);
    if (is_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return exit_status(status);
}
