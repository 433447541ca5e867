/*
 * Makes non-blocking, close-on-exec pipes and waits on a few descriptors, using the calls the
 * build settings choose. Both forms of platform_wait take the caller's array and write ready and
 * hung_up back into it. The poll() form gets both from the returned events. The select() form
 * clears them, waits, then reads its sets, and looks for closed descriptors only when select()
 * fails with EBADF.
 */
#include "screen/platform/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if VARNETT_TERMINAL_POLL
#include <poll.h>
#else
#include <sys/select.h>
#endif

namespace {

#if !VARNETT_HAVE_PIPE2
// The get and set commands must be a pair, F_GETFD with F_SETFD or F_GETFL with F_SETFL. Reading
// first keeps the flags already set.
bool add_flag(int fd, int get, int set, int flag) {
    int flags = fcntl(fd, get);
    return flags >= 0 && fcntl(fd, set, flags | flag) == 0;
}
#endif

} // namespace

bool platform_open_pipe(int ends[2]) {
#if VARNETT_HAVE_PIPE2
    return pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0;
#else
    // The program starts no other, so no exec comes between the pipe and
    // its close-on-exec flags.
    if (pipe(ends) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (add_flag(ends[i], F_GETFD, F_SETFD, FD_CLOEXEC) &&
            add_flag(ends[i], F_GETFL, F_SETFL, O_NONBLOCK))
            continue;
        // close() may change errno, so the cause of the failure is kept across both calls.
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        ends[0] = ends[1] = -1;
        errno = error;
        return false;
    }
    return true;
#endif
}

bool platform_waits_with_poll() {
    return VARNETT_TERMINAL_POLL;
}

#if VARNETT_TERMINAL_POLL
constexpr int MOST_WATCHES = 4;

int platform_wait(platform_watch* watches, int count, int timeout_ms) {
    pollfd fds[MOST_WATCHES];
    if (count > MOST_WATCHES) count = MOST_WATCHES;
    for (int i = 0; i < count; ++i) {
        short events = watches[i].want == platform_want::read    ? POLLIN
                       : watches[i].want == platform_want::write ? POLLOUT
                                                                 : 0;
        // With events 0, poll() still reports hang-ups and errors; it skips a negative descriptor
        // and clears its revents.
        fds[i] = {watches[i].fd, events, 0};
    }
    int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0) return -1;
    for (int i = 0; i < count; ++i) {
        watches[i].ready = (fds[i].revents & (POLLIN | POLLOUT)) != 0;
        watches[i].hung_up = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return ready;
}
#else
// A descriptor that select() finds not open is a lost one, as poll() has it.
int mark_closed(platform_watch* watches, int count) {
    int closed = 0;
    for (int i = 0; i < count; ++i) {
        watches[i].hung_up = watches[i].fd >= 0 && fcntl(watches[i].fd, F_GETFL) < 0;
        if (watches[i].hung_up) ++closed;
    }
    // No descriptor turned out to be closed, so the wait fails with select()'s own error.
    if (closed == 0) errno = EBADF;
    return closed > 0 ? closed : -1;
}

int platform_wait(platform_watch* watches, int count, int timeout_ms) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    // If nothing is watched this stays -1, and select(0, ...) simply sleeps out the time.
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        platform_watch& watch = watches[i];
        watch.ready = watch.hung_up = false;
        if (watch.fd < 0 || watch.want == platform_want::hang_up_only) continue;
        // FD_SET on such a number would write outside the set.
        if (watch.fd >= FD_SETSIZE) {
            errno = EBADF;
            return -1;
        }
        FD_SET(watch.fd, watch.want == platform_want::read ? &readable : &writable);
        if (watch.fd > highest) highest = watch.fd;
    }
    // 1500 ms becomes 1 s and 500000 us.
    timeval most = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready =
        select(highest + 1, &readable, &writable, nullptr, timeout_ms < 0 ? nullptr : &most);
    if (ready < 0) return errno == EBADF ? mark_closed(watches, count) : -1;
    for (int i = 0; i < count; ++i) {
        platform_watch& watch = watches[i];
        if (watch.fd < 0 || watch.want == platform_want::hang_up_only) continue;
        watch.ready = FD_ISSET(watch.fd, watch.want == platform_want::read ? &readable : &writable);
    }
    return ready;
}
#endif
