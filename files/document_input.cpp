// The document: opened once by the validation, read to its end by the
// conversion. A named pipe without a writer is waited for, the conversion
// above showing its progress and answering resizes meanwhile.
#include "files/document_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "files/host_calls.h"
#include "files/output_replacement.h"
#include "files/path_walk.h"

namespace {

// While the document keeps the conversion waiting, the wait step is called
// this often, so a resize is answered even when its signal came just before
// the wait, and another program's write to the output is found.
constexpr int INPUT_WAIT_MS = 100;

char in_path[PATH_MAX]; // the document's name as a host path
char in_leaf[NAME_MAX + 1];
uint8_t held_name[13]; // the name the held document was opened under

int in_fd = -1;
struct stat in_stat;
bool in_is_pipe;
bool writer_seen; // a pipe's writer has come: a read of nothing is its end
int (*wait_step)();

bool is_document(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

void close_document_fd() {
    if (in_fd >= 0) close(in_fd);
    in_fd = -1;
}

// The document's name in its folder, opened from that folder's descriptor.
// The type is looked at before the open, so a device is never opened at all.
int open_in_folder(int folder_fd, struct stat* named) {
    if (fstatat(folder_fd, in_leaf, named, AT_SYMLINK_NOFOLLOW) != 0 || !is_document(*named))
        return -1;
    return openat(folder_fd, in_leaf, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens without waiting: a named pipe without a writer opens at once and is
// waited for during the conversion, with the box up. The name is walked as
// the output's is: another user's link in a shared folder is not followed.
bool open_document_named(const uint8_t* name) {
    int folder_fd = -1;
    if (!walk_form_name(name, &folder_fd, in_leaf, sizeof in_leaf, in_path, sizeof in_path))
        return false;
    struct stat named;
    in_fd = open_in_folder(folder_fd, &named);
    close(folder_fd);
    if (in_fd < 0) return false;
    if (fstat(in_fd, &in_stat) != 0 || !is_document(in_stat) || in_stat.st_dev != named.st_dev ||
        in_stat.st_ino != named.st_ino) {
        close_document_fd();
        return false;
    }
    in_is_pipe = S_ISFIFO(in_stat.st_mode);
    writer_seen = false;
    if (!in_is_pipe) host_advise_sequential(in_fd);
    return true;
}

bool held_for_this_name(const uint8_t* name) {
    return in_fd >= 0 && std::strncmp(reinterpret_cast<const char*>(held_name),
                                      reinterpret_cast<const char*>(name), sizeof held_name) == 0;
}

void remember_name(const uint8_t* name) {
    size_t length = strnlen(reinterpret_cast<const char*>(name), sizeof held_name - 1);
    std::memcpy(held_name, name, length);
    held_name[length] = 0;
}

// The document has nothing to read yet: the wait goes on until the writer
// sends bytes or goes away, the wait step called before each wait (the
// conversion shows its count when the display interval allows, however often
// the writer sends a little). A signal that cuts the wait short (a resize)
// gets its new screen at the next step, and the wait resumes.
bool wait_for_document() {
    for (;;) {
        int wait_ms = INPUT_WAIT_MS;
        if (wait_step) {
            int step_ms = wait_step();
            if (step_ms >= 0 && step_ms < wait_ms) wait_ms = step_ms;
        }
        // Another program opening the output to write it ends the wait.
        if (!output_still_ours()) return false;
        pollfd input = {in_fd, POLLIN, 0};
        int ready = poll(&input, 1, wait_ms);
        if (ready > 0) {
            if (input.revents & POLLNVAL) return false;
            writer_seen = true; // bytes, or the writer came and went
            return true;
        }
        if (ready < 0 && errno != EINTR) return false;
    }
}

} // namespace

bool open_input_document(const uint8_t* name) {
    close_input_document();
    if (!open_document_named(name)) return false;
    remember_name(name);
    return true;
}

void close_input_document() {
    close_document_fd();
}

bool hold_input_document(const uint8_t* name) {
    return held_for_this_name(name) || open_input_document(name);
}

void input_wait_step(int (*waited_for)()) {
    wait_step = waited_for;
}

const struct stat& input_document_identity() {
    return in_stat;
}

long read_input_document(uint8_t* buffer, size_t size) {
    for (;;) {
        ssize_t got = read(in_fd, buffer, size);
        if (got > 0) {
            writer_seen = true;
            return static_cast<long>(got);
        }
        // A pipe that no writer has opened yet reads as empty: not its end.
        if (got == 0 && (!in_is_pipe || writer_seen)) return 0;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait_for_document()) return -1;
    }
}
