// Processes and pipes around the program in the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/files.h"

// The state letter of a process in /proc ('?' when it is gone).
inline char process_state(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Whether the process has ended (a zombie counts as ended).
inline bool process_gone(int pid) {
    char state = process_state(pid);
    return state == '?' || state == 'Z' || state == 'X';
}

// A named pipe as the document: the test holds the writing end, so the
// conversion takes what it is given and then waits for more, in the middle
// of its work, for as long as the test likes.
class held_pipe {
  public:
    explicit held_pipe(const std::string& path) {
        // Close-on-exec: no other program a test starts (a tmux server
        // least of all) may hold the writing end and keep the end away.
        if (mkfifo(path.c_str(), 0644) == 0)
            fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~held_pipe() { close_writer(); }
    held_pipe(const held_pipe&) = delete;
    held_pipe& operator=(const held_pipe&) = delete;

    bool ready() const { return fd_ >= 0; }
    bool feed(const std::string& bytes) const {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Bytes fed that the conversion has not read yet.
    int unread() const {
        int waiting = -1;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return -1;
        return waiting;
    }
    // The document ends: the conversion reads the end of its input.
    void close_writer() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};
