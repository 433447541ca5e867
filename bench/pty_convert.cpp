// Runs the real program in an 80x25 pseudo-terminal, types the keys of one
// conversion and times it from the file system's point of view: from the
// moment the program creates its temporary output (the input is open and the
// output checked) to the moment the finished file is renamed into place.
// Then it reads the process's peak memory and quits the program with ESC.
//
//   pty_convert <varnett binary> <folder> <input name> <output name>
//
// Prints one line: seconds=<conversion time> peak_rss_kib=<VmHWM> ...
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

int master = -1;
pid_t child = -1;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void type_keys(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t put = write(master, keys.data() + done, keys.size() - done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

long peak_rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The screen output is read and thrown away so the program never blocks on a
// full terminal.
void drain_screen() {
    char buffer[65536];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <varnett> <folder> <input name> <output name>\n", argv[0]);
        return 2;
    }
    const char* program = argv[1];
    const std::string input = argv[3], output = argv[4];
    if (chdir(argv[2]) != 0) {
        std::perror("chdir");
        return 2;
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, ".", IN_CREATE | IN_MOVED_TO) < 0) {
        std::perror("inotify");
        return 2;
    }

    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        std::perror("forkpty");
        return 2;
    }
    if (child == 0) {
        setenv("TERM", "xterm-256color", 1);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);

    auto started = clock_type::now();
    clock_type::time_point convert_start{}, convert_end{};
    bool typed = false, seen_temp = false, seen_done = false;
    long peak = -1;
    double last_escape = 0;
    int status = 0;
    bool exited = false;

    while (!exited && seconds_since(started) < 600) {
        struct pollfd fds[2] = {{master, POLLIN, 0}, {watch, POLLIN, 0}};
        poll(fds, 2, 20);
        if (fds[0].revents & POLLIN) drain_screen();
        if (fds[1].revents & POLLIN) {
            alignas(struct inotify_event) char events[4096];
            ssize_t got = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                auto* event = reinterpret_cast<struct inotify_event*>(events + at);
                std::string name = event->len ? event->name : "";
                if ((event->mask & IN_CREATE) && name.rfind(".varnett-", 0) == 0 && !seen_temp) {
                    convert_start = clock_type::now();
                    seen_temp = true;
                }
                if ((event->mask & IN_MOVED_TO) && name == output && seen_temp && !seen_done) {
                    convert_end = clock_type::now();
                    seen_done = true;
                    peak = peak_rss_kib(child);
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        // Two keys for the opening, then both names: none of these reads
        // discards keys typed ahead.
        if (!typed && seconds_since(started) > 0.5) {
            type_keys("  " + input + "\r" + output + "\r");
            typed = true;
        }
        // The again prompt discards keys typed ahead, so ESC is repeated until
        // the prompt has taken one and the program has ended.
        double now = seconds_since(started);
        if (seen_done && seconds_since(convert_end) > 1.2 && now - last_escape > 0.5) {
            if (last_escape == 0) {
                long later = peak_rss_kib(child);
                if (later > peak) peak = later;
            }
            type_keys("\x1b");
            last_escape = now;
        }
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
        std::fprintf(stderr, "the program did not end in time\n");
        return 1;
    }
    if (!seen_done) {
        std::fprintf(stderr, "no finished output file appeared\n");
        return 1;
    }
    std::printf("seconds=%.4f peak_rss_kib=%ld run_seconds=%.2f\n",
                std::chrono::duration<double>(convert_end - convert_start).count(), peak,
                seconds_since(started));
    return 0;
}
