// Processes and pipes around the program in the end-to-end tests.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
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

// The interpreter an ELF program names (its dynamic loader, which tells its
// C library), or "" for a static program or one that cannot be read.
inline std::string program_interpreter(const std::string& program) {
    std::string image = read_file(program);
    Elf64_Ehdr header;
    if (image.size() < sizeof header || image.compare(0, SELFMAG, ELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64)
        return "";
    std::memcpy(&header, image.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        size_t at = header.e_phoff + static_cast<size_t>(i) * header.e_phentsize;
        if (at + sizeof segment > image.size()) return "";
        std::memcpy(&segment, image.data() + at, sizeof segment);
        if (segment.p_type != PT_INTERP || segment.p_offset + segment.p_filesz > image.size())
            continue;
        return std::string(image.c_str() + segment.p_offset); // ends at its NUL
    }
    return "";
}

// SIGRTMIN of the program's own C library, which may not be this test's:
// each keeps the lowest real-time signals for its threads and refuses
// handlers for them, glibc 32 and 33, musl 32 to 34.
inline int program_sigrtmin(const std::string& program) {
    std::string loader = program_interpreter(program);
    if (loader.find("ld-musl") != std::string::npos) return 35;
    if (loader.find("ld-linux") != std::string::npos) return 34;
    // A static program names no loader: the build that made it tells
    // (VARNETT_E2E_SIGRTMIN, from `make test-static`), else it was built
    // alike this test.
    const char* told = std::getenv("VARNETT_E2E_SIGRTMIN");
    return told && *told ? std::atoi(told) : SIGRTMIN;
}
