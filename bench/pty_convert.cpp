// Runs the real program in an 80x25 pseudo-terminal, types the keys of one
// conversion and times it from the file system's point of view: from the
// moment the program creates its temporary output (the input is open and the
// output checked) to the moment the finished file is renamed into place.
// Then it reads the process's peak memory and quits the program with ESC.
//
// It also times the user's whole wait: from the ENTER that starts the
// conversion to the flush of the output's folder after the rename, the
// program's last step before it shows the outcome. The flush is stamped
// inside the program by flush_stamp.so, loaded beside it from this driver's
// folder (LD_PRELOAD), which sends the time of every folder fsync's return
// into a pipe.
//
// The keys wait for the form: once its hint is on the screen the names are
// typed, and just before the ENTER that starts the conversion the page cache
// is heated here, as the bench heats it just before every other command.
// Heated before the opening's seconds, the pages left free would be handed
// back to the virtual machine's host and cost the conversion dearly to take
// again.
//
// A thread of its own sleeps in a read of the folder's inotify events, so
// each event is stamped the moment it arrives, to some microseconds, however
// busy the screen output is. When both events come in one read the thread
// woke too late to stamp the start; that run is reported as unusable
// (late_start=1) rather than as a conversion that took no time.
//
//   pty_convert <varnett binary> <folder> <input name> <output name> [heat MiB]
//
// Prints one line: seconds=<conversion time> wait_seconds=<ENTER to the folder
// flush, -1 when no flush was stamped> peak_rss_kib=<VmHWM> ...
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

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

// What the watching thread saw; written by it, read by the main thread only
// once `done` is set.
struct conversion_watch {
    int inotify = -1;
    std::string output;
    clock_type::time_point start{}, end{};
    bool late_start = false;
    long peak_kib = -1;
    std::atomic<bool> done{false};
};

conversion_watch watch;

void watch_conversion() {
    bool seen_temp = false;
    alignas(struct inotify_event) char events[4096];
    while (!watch.done.load()) {
        ssize_t got = read(watch.inotify, events, sizeof events);
        auto stamp = clock_type::now();
        if (got <= 0) return;
        bool temp_in_this_read = false;
        for (ssize_t at = 0; at < got;) {
            auto* event = reinterpret_cast<struct inotify_event*>(events + at);
            std::string name = event->len ? event->name : "";
            if ((event->mask & IN_CREATE) && name.rfind(".varnett-", 0) == 0 && !seen_temp) {
                watch.start = stamp;
                seen_temp = temp_in_this_read = true;
            }
            // Renamed into place, or linked there where the build has no
            // renameat2 (the forced POSIX fallbacks).
            bool in_place = event->mask & (IN_MOVED_TO | IN_CREATE);
            if (in_place && name == watch.output && seen_temp) {
                watch.end = stamp;
                watch.late_start = temp_in_this_read;
                watch.peak_kib = peak_rss_kib(child);
                watch.done.store(true);
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// Writes and removes mib MiB of zeros, leaving that many free page-cache
// pages behind, as the bench's own heating does.
bool heat_page_cache(long mib) {
    static char zeros[1 << 20];
    int fd = open(".pty-convert-heat", O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = true;
    for (long i = 0; i < mib && written; ++i)
        written = write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
    close(fd);
    unlink(".pty-convert-heat");
    return written;
}

// The pipe the program's folder flushes are stamped into, and the library
// that stamps them: flush_stamp.so beside this driver.
int flush_stamps[2] = {-1, -1};

// One more option for a sanitizer build of the program; others ignore it.
void add_sanitizer_option(const char* option) {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string joined = options != nullptr && *options != 0 ? std::string(options) + ":" : "";
    setenv("ASAN_OPTIONS", (joined + option).c_str(), 1);
}

std::string stamp_library() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    self[length] = 0;
    std::string path = self;
    return path.substr(0, path.rfind('/') + 1) + "flush_stamp.so";
}

// The first folder flush stamped at or after from.
bool first_flush_after(clock_type::time_point from, clock_type::time_point* flushed) {
    timespec at;
    while (read(flush_stamps[0], &at, sizeof at) == static_cast<ssize_t>(sizeof at)) {
        clock_type::time_point stamp{std::chrono::seconds(at.tv_sec) +
                                     std::chrono::nanoseconds(at.tv_nsec)};
        if (stamp >= from) {
            *flushed = stamp;
            return true;
        }
    }
    return false;
}

// The form's hint on row 25, sent as one run of cells when the form comes up.
constexpr char FORM_HINT[] = "Type INPUT File and push ENTER";

// The screen output is read so the program never blocks on a full terminal,
// and searched for the form's hint, which may arrive split over two reads.
bool drain_screen() {
    static char seen[65536 + sizeof FORM_HINT];
    static size_t kept = 0;
    bool form_up = false;
    ssize_t got;
    while ((got = read(master, seen + kept, sizeof seen - kept)) > 0) {
        size_t length = kept + static_cast<size_t>(got);
        form_up = form_up || memmem(seen, length, FORM_HINT, sizeof FORM_HINT - 1) != nullptr;
        kept = length < sizeof FORM_HINT ? length : sizeof FORM_HINT - 1;
        std::memmove(seen, seen + length - kept, kept);
    }
    return form_up;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <varnett> <folder> <input name> <output name> [heat MiB]\n",
                     argv[0]);
        return 2;
    }
    const long heat_mib = argc == 6 ? std::strtol(argv[5], nullptr, 10) : 0;
    const char* program = argv[1];
    const std::string input = argv[3], output = argv[4];
    if (chdir(argv[2]) != 0) {
        std::perror("chdir");
        return 2;
    }
    watch.output = output;
    watch.inotify = inotify_init1(IN_CLOEXEC);
    if (watch.inotify < 0 || inotify_add_watch(watch.inotify, ".", IN_CREATE | IN_MOVED_TO) < 0) {
        std::perror("inotify");
        return 2;
    }

    const std::string library = stamp_library();
    if (access(library.c_str(), R_OK) != 0 || pipe2(flush_stamps, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "cannot stamp the folder flush with %s\n", library.c_str());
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
        // A copy of the pipe's end without close-on-exec, for the library.
        int stamp_fd = dup(flush_stamps[1]);
        setenv("PTY_CONVERT_FLUSH_FD", std::to_string(stamp_fd).c_str(), 1);
        setenv("LD_PRELOAD", library.c_str(), 1);
        // A sanitizer build refuses a library loaded before its runtime;
        // the stamp library intercepts nothing the sanitizer needs.
        add_sanitizer_option("verify_asan_link_order=0");
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::thread watcher(watch_conversion);

    auto started = clock_type::now();
    bool form_up = false, typed = false, entered = false, noted_done = false;
    clock_type::time_point typed_at{}, entered_at{};
    long peak = -1;
    double last_escape = 0;
    int status = 0;
    bool exited = false;
    clock_type::time_point seen_done_at{};

    while (!exited && seconds_since(started) < 600) {
        struct pollfd screen = {master, POLLIN, 0};
        poll(&screen, 1, 20);
        if ((screen.revents & POLLIN) && drain_screen()) form_up = true;
        bool seen_done = watch.done.load();
        if (seen_done && !noted_done) {
            noted_done = true;
            peak = watch.peak_kib;
            seen_done_at = clock_type::now();
        }
        // Two keys for the opening, sent ahead; the names once the form is
        // up, and the ENTER when the form has taken them.
        if (!typed && seconds_since(started) > 0.5) {
            type_keys("  ");
            typed = true;
        }
        if (form_up && typed_at == clock_type::time_point{}) {
            type_keys(input + "\r" + output);
            typed_at = clock_type::now();
        }
        if (typed_at != clock_type::time_point{} && !entered && seconds_since(typed_at) > 0.3) {
            if (heat_mib > 0 && !heat_page_cache(heat_mib)) {
                std::fprintf(stderr, "cannot heat the page cache\n");
                kill(child, SIGTERM);
            }
            type_keys("\r");
            entered_at = clock_type::now();
            entered = true;
        }
        // The again prompt discards keys typed ahead, so ESC is repeated until
        // the prompt has taken one and the program has ended.
        double now = seconds_since(started);
        if (seen_done && seconds_since(seen_done_at) > 1.2 && now - last_escape > 0.5) {
            if (last_escape == 0) {
                long later = peak_rss_kib(child);
                if (later > peak) peak = later;
            }
            type_keys("\x1b");
            last_escape = now;
        }
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    // A file made here wakes the watching thread should it still wait.
    bool seen_done = watch.done.exchange(true);
    close(open(".pty-convert-end", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    unlink(".pty-convert-end");
    watcher.join();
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
    clock_type::time_point flushed{};
    double wait = first_flush_after(entered_at, &flushed)
                      ? std::chrono::duration<double>(flushed - entered_at).count()
                      : -1;
    std::printf("seconds=%.6f wait_seconds=%.6f peak_rss_kib=%ld late_start=%d run_seconds=%.2f\n",
                std::chrono::duration<double>(watch.end - watch.start).count(), wait, peak,
                watch.late_start ? 1 : 0, seconds_since(started));
    return 0;
}
