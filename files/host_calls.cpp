#include "files/host_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "files/kernel_calls.h"

#if VARNETT_HAVE_RENAMEAT2 || VARNETT_HAVE_RENAME_EXCHANGE
#include <cstdio>
#endif
#if VARNETT_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if VARNETT_HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif
#if VARNETT_HAVE_INOTIFY
#include <sys/inotify.h>
#endif
#if VARNETT_HAVE_FUTEX
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#if VARNETT_HAVE_PRCTL_NAME
#include <sys/prctl.h>
#endif
#if VARNETT_HAVE_PWRITEV
#include <sys/uio.h>
#endif
#if VARNETT_TERMINAL_POLL
#include <poll.h>
#else
#include <sys/select.h>
#endif

namespace {

bool fill_from_device(unsigned char* bytes, size_t size) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == size;
}

// Where "/proc/self/fd/N" cannot name a folder: the paths the folders were
// opened by, kept in fixed slots by descriptor.
constexpr int REMEMBERED_FOLDERS = 4;
struct remembered_folder {
    int fd = -1;
    char path[PATH_MAX];
};
remembered_folder remembered[REMEMBERED_FOLDERS];
int next_slot;

remembered_folder* slot_for(int fd) {
    for (auto& slot : remembered)
        if (slot.fd == fd) return &slot;
    remembered_folder* slot = &remembered[next_slot];
    next_slot = (next_slot + 1) % REMEMBERED_FOLDERS;
    return slot;
}

// The slot's path: folder_path (length bytes of it), after the working
// folder where it is relative.
void remember(int folder_fd, const char* folder_path, size_t length) {
    remembered_folder* slot = slot_for(folder_fd);
    slot->fd = -1; // no half-written path is read meanwhile
    size_t at = 0;
    if (folder_path[0] != '/') {
        if (!getcwd(slot->path, sizeof slot->path)) return;
        at = std::strlen(slot->path);
    }
    if (length > 0 && at > 0 && slot->path[at - 1] != '/' && at + 1 < sizeof slot->path)
        slot->path[at++] = '/';
    if (at + length >= sizeof slot->path) return;
    std::memcpy(slot->path + at, folder_path, length);
    slot->path[at + length] = 0;
    slot->fd = folder_fd;
}

size_t remembered_path(int folder_fd, char* path, size_t size) {
    for (const auto& slot : remembered) {
        if (slot.fd != folder_fd || folder_fd < 0) continue;
        size_t length = std::strlen(slot.path);
        if (length >= size) return 0;
        std::memcpy(path, slot.path, length + 1);
        return length;
    }
    return 0;
}

#if VARNETT_HAVE_PROC_FD
// "/proc/self/fd/" and the descriptor's digits, without the formatting
// functions, which a signal handler may not call.
void proc_fd_path(int fd, char* link) {
    static const char PREFIX[] = "/proc/self/fd/";
    std::memcpy(link, PREFIX, sizeof PREFIX);
    size_t at = sizeof PREFIX - 1;
    char digits[12];
    int count = 0;
    unsigned value = fd < 0 ? 0 : static_cast<unsigned>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) link[at++] = digits[--count];
    link[at] = 0;
}
#endif

#if VARNETT_HAVE_GETDENTS64
// A folder's list is read in pieces of this size: some 6,000 names a read.
// The time of a whole read is the file system's, for each name; the size of
// the pieces only sets how many reads it takes.
constexpr size_t FOLDER_PIECE_SIZE = 256 * 1024;
alignas(8) char folder_piece[FOLDER_PIECE_SIZE];
#endif

#if !VARNETT_HAVE_FUTEX
// Every counter's waiters share one lock and one condition: a wake is for
// all of them, and each looks at its own counter again.
pthread_mutex_t wait_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wait_condition = PTHREAD_COND_INITIALIZER;

timespec deadline_after(long most_ns) {
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_nsec += most_ns % 1000000000L;
    at.tv_sec += most_ns / 1000000000L + at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
    return at;
}
#endif

} // namespace

// --- Names ---------------------------------------------------------------------------

int host_rename_no_replace(int folder_fd, const char* from, const char* to) {
#if VARNETT_HAVE_RENAMEAT2
    return renameat2(folder_fd, from, folder_fd, to, RENAME_NOREPLACE);
#else
    // A link fails where the name is taken; the old name then goes.
    if (linkat(folder_fd, from, folder_fd, to, 0) != 0) {
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK)
            errno = EINVAL; // a file system without hard links
        return -1;
    }
    while (unlinkat(folder_fd, from, 0) != 0)
        if (errno != EINTR) return errno == ENOENT ? 0 : 1;
    return 0;
#endif
}

int host_rename_exchange(int folder_fd, const char* one, const char* other) {
#if VARNETT_HAVE_RENAME_EXCHANGE
    return renameat2(folder_fd, one, folder_fd, other, RENAME_EXCHANGE);
#else
    (void)folder_fd;
    (void)one;
    (void)other;
    errno = ENOSYS;
    return -1;
#endif
}

#if VARNETT_HAVE_O_PATH
const int HOST_FOLDER_OPEN_FLAGS = O_PATH | O_DIRECTORY;
#elif VARNETT_HAVE_O_SEARCH
const int HOST_FOLDER_OPEN_FLAGS = O_SEARCH | O_DIRECTORY;
#else
const int HOST_FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY;
#endif

int host_open_to_look_at(int folder_fd, const char* name) {
#if VARNETT_HAVE_O_PATH
    return openat(folder_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    constexpr int HOW = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = openat(folder_fd, name, O_RDONLY | HOW);
    if (fd < 0 && errno == EACCES) fd = openat(folder_fd, name, O_WRONLY | HOW);
    return fd;
#endif
}

bool host_find_in_folder(int fd, bool (*take)(const char* name)) {
#if VARNETT_HAVE_GETDENTS64
    // The piece as the C library types it: glibc takes any buffer, musl a
    // dirent, of the same layout as dirent64.
    auto* piece = reinterpret_cast<dirent64*>(folder_piece);
    ssize_t got;
    while ((got = getdents64(fd, piece, sizeof folder_piece)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(folder_piece + at);
            at += entry->d_reclen;
            if (take(entry->d_name)) return true;
        }
    }
    return false;
#else
    // The list is read from a descriptor of its own, which the C library's
    // folder stream takes over and closes.
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* folder = fdopendir(own);
    if (!folder) {
        close(own);
        return false;
    }
    bool found = false;
    while (!found)
        if (const dirent* entry = readdir(folder))
            found = take(entry->d_name);
        else
            break;
    closedir(folder);
    return found;
#endif
}

size_t host_folder_path(int folder_fd, char* path, size_t size) {
    if (folder_fd < 0 || size == 0) return 0;
#if VARNETT_HAVE_PROC_FD
    char link[32];
    proc_fd_path(folder_fd, link);
    ssize_t length = readlink(link, path, size - 1);
    if (length > 0) {
        path[length] = 0;
        return static_cast<size_t>(length);
    }
#elif VARNETT_HAVE_F_GETPATH
    char now[PATH_MAX];
    if (fcntl(folder_fd, F_GETPATH, now) != -1) {
        size_t length = std::strlen(now);
        if (length < size) {
            std::memcpy(path, now, length + 1);
            return length;
        }
    }
#endif
    return remembered_path(folder_fd, path, size);
}

void host_remember_folder_of(int folder_fd, const char* file_path) {
    const char* slash = std::strrchr(file_path, '/');
    if (!slash) {
        remember(folder_fd, "", 0);
        return;
    }
    size_t length = static_cast<size_t>(slash - file_path);
    remember(folder_fd, length == 0 ? "/" : file_path, length == 0 ? 1 : length);
}

void host_remember_folder(int folder_fd, const char* folder_path) {
    remember(folder_fd, folder_path, std::strlen(folder_path));
}

bool host_random_bytes(unsigned char* bytes, size_t size) {
#if VARNETT_HAVE_GETRANDOM
    if (getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size)) return true;
#elif VARNETT_HAVE_GETENTROPY
    if (size <= 256 && getentropy(bytes, size) == 0) return true;
#endif
    return fill_from_device(bytes, size);
}

int host_wait_writable(int fd, int timeout_ms) {
#if VARNETT_TERMINAL_POLL
    pollfd ready = {fd, POLLOUT, 0};
    return poll(&ready, 1, timeout_ms);
#else
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    timeval most = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, nullptr, &writable, nullptr, timeout_ms < 0 ? nullptr : &most);
#endif
}

// --- Attributes and times ------------------------------------------------------------

#if VARNETT_HAVE_LINUX_XATTR
// A file opened as a path only takes no f...xattr call: it is named through
// /proc instead.
ssize_t host_list_attributes(int looked_at_fd, char* names, size_t size) {
    char link[32];
    proc_fd_path(looked_at_fd, link);
    return listxattr(link, names, size);
}

ssize_t host_get_attribute(int looked_at_fd, const char* name, void* value, size_t size) {
    char link[32];
    proc_fd_path(looked_at_fd, link);
    return getxattr(link, name, value, size);
}

ssize_t host_list_attributes_of_open(int fd, char* names, size_t size) {
    return flistxattr(fd, names, size);
}

int host_set_attribute(int fd, const char* name, const void* value, size_t size) {
    return fsetxattr(fd, name, value, size, 0);
}

int host_remove_attribute(int fd, const char* name) {
    return fremovexattr(fd, name);
}
#else
ssize_t host_list_attributes(int, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}

ssize_t host_get_attribute(int, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

ssize_t host_list_attributes_of_open(int, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}

int host_set_attribute(int, const char*, const void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

int host_remove_attribute(int, const char*) {
    errno = ENOTSUP;
    return -1;
}
#endif

timespec host_change_time(const struct stat& st) {
#if VARNETT_HAVE_ST_CTIM
    return st.st_ctim;
#elif VARNETT_HAVE_ST_CTIMESPEC
    return st.st_ctimespec;
#else
    return timespec{st.st_ctime, 0};
#endif
}

timespec host_content_time(const struct stat& st) {
#if VARNETT_HAVE_ST_CTIM
    return st.st_mtim;
#elif VARNETT_HAVE_ST_CTIMESPEC
    return st.st_mtimespec;
#else
    return timespec{st.st_mtime, 0};
#endif
}

// --- The document and the output's writes ------------------------------------------

void host_advise_sequential(int fd) {
#if VARNETT_HAVE_POSIX_FADVISE
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

// pwritev is a call that nothing else in the program makes, so a tracer
// that counts calls by name tells the records' writes from the main
// thread's copies of old content.
ssize_t host_write_at(int fd, const void* bytes, size_t size, off_t offset) {
#if VARNETT_HAVE_PWRITEV
    iovec piece = {const_cast<void*>(bytes), size};
    return pwritev(fd, &piece, 1, offset);
#else
    return pwrite(fd, bytes, size, offset);
#endif
}

void host_start_write_back(int fd, off_t offset, off_t size) {
#if VARNETT_HAVE_SYNC_FILE_RANGE
    sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)size;
#endif
}

// --- Another program's opens of an output written in place ---------------------

#if VARNETT_HAVE_LEASES
// No signal is asked for: the break is looked for with host_lease_state.
// The kernel sends the lease's signal to the taker, so the owner is cleared
// at once, and a break that came in between is taken back from the pending
// signals; a SIGIO of anyone else's is raised again.
bool host_take_write_lease(int fd) {
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    fcntl(fd, F_SETOWN, 0);
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGIO) != 1) return true;
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    const timespec no_wait = {0, 0};
    siginfo_t info;
    if (sigtimedwait(&io, &info, &no_wait) == SIGIO && info.si_code != SI_KERNEL)
        kill(getpid(), SIGIO);
    return true;
}

void host_give_up_lease(int fd) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
}

host_lease host_lease_state(int fd) {
    int lease = fcntl(fd, F_GETLEASE);
    if (lease == F_WRLCK) return host_lease::held;
    if (lease == F_RDLCK) return host_lease::shared;
    return host_lease::broken;
}
#else
bool host_take_write_lease(int) {
    errno = ENOTSUP;
    return false;
}

void host_give_up_lease(int) {}

host_lease host_lease_state(int) {
    return host_lease::held;
}
#endif

#if VARNETT_HAVE_INOTIFY && VARNETT_HAVE_PROC_FD
int host_watch_writes(int fd) {
    int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    char link[32];
    proc_fd_path(fd, link);
    if (watch_fd >= 0 && inotify_add_watch(watch_fd, link, IN_CLOSE_WRITE) < 0) {
        close(watch_fd);
        watch_fd = -1;
    }
    return watch_fd;
}

bool host_written_by_another(int watch_fd) {
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    return watch_fd >= 0 && read(watch_fd, events, sizeof events) > 0;
}
#else
int host_watch_writes(int) {
    return -1;
}

bool host_written_by_another(int) {
    return false;
}
#endif

// --- The writer thread ---------------------------------------------------------------

#if VARNETT_HAVE_FUTEX
// The kernel's futex, which is what the C++ library's own wait would do,
// without the library.
static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned));

void host_wait_while_equal(std::atomic<unsigned>* counter, unsigned seen, long most_ns) {
    const timespec most = {most_ns / 1000000000L, most_ns % 1000000000L};
    syscall(SYS_futex, reinterpret_cast<unsigned*>(counter), FUTEX_WAIT_PRIVATE, seen,
            most_ns < 0 ? nullptr : &most, nullptr, 0);
}

void host_wake_waiters(std::atomic<unsigned>* counter) {
    syscall(SYS_futex, reinterpret_cast<unsigned*>(counter), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}
#else
// The counter is looked at under the lock, and a wake takes the lock after
// the counter moved: a waiter either sees the new value or is already
// waiting when the wake comes.
void host_wait_while_equal(std::atomic<unsigned>* counter, unsigned seen, long most_ns) {
    pthread_mutex_lock(&wait_lock);
    if (counter->load() == seen) {
        if (most_ns < 0) {
            pthread_cond_wait(&wait_condition, &wait_lock);
        } else {
            timespec deadline = deadline_after(most_ns);
            pthread_cond_timedwait(&wait_condition, &wait_lock, &deadline);
        }
    }
    pthread_mutex_unlock(&wait_lock);
}

void host_wake_waiters(std::atomic<unsigned>*) {
    pthread_mutex_lock(&wait_lock);
    pthread_mutex_unlock(&wait_lock);
    pthread_cond_broadcast(&wait_condition);
}
#endif

void host_waits_start_afresh() {
#if !VARNETT_HAVE_FUTEX
    pthread_mutex_init(&wait_lock, nullptr);
    pthread_cond_init(&wait_condition, nullptr);
#endif
}

#if VARNETT_HAVE_THREAD_IDS
host_thread_id host_this_thread() {
    return gettid();
}

bool host_same_thread(host_thread_id one, host_thread_id other) {
    return one == other;
}

int host_signal_thread(host_thread_id thread, int signal_number) {
    return tgkill(getpid(), thread, signal_number);
}
#else
host_thread_id host_this_thread() {
    return pthread_self();
}

bool host_same_thread(host_thread_id one, host_thread_id other) {
    return pthread_equal(one, other) != 0;
}

int host_signal_thread(host_thread_id thread, int signal_number) {
    int error = pthread_kill(thread, signal_number);
    if (error == 0) return 0;
    errno = error;
    return -1;
}
#endif

void host_name_this_thread(const char* name) {
#if VARNETT_HAVE_PRCTL_NAME
    prctl(PR_SET_NAME, name, 0, 0, 0);
#elif VARNETT_HAVE_PTHREAD_SETNAME_OF
    pthread_setname_np(pthread_self(), name);
#elif VARNETT_HAVE_PTHREAD_SETNAME_OWN
    pthread_setname_np(name);
#else
    (void)name;
#endif
}

bool host_no_signal_in(const sigset_t& set) {
#if VARNETT_HAVE_SIGISEMPTYSET
    return sigisemptyset(&set) != 0;
#else
    sigset_t empty;
    sigemptyset(&empty);
    return std::memcmp(&set, &empty, sizeof empty) == 0;
#endif
}

int host_take_pending_signal(const sigset_t& set, bool* own_size_limit) {
    *own_size_limit = false;
#if VARNETT_HAVE_SIGTIMEDWAIT
    const timespec no_wait = {0, 0};
    siginfo_t info;
    int signal_number = sigtimedwait(&set, &info, &no_wait);
    if (signal_number <= 0) return 0;
    *own_size_limit =
        signal_number == SIGXFSZ && info.si_code == SI_USER && info.si_pid == getpid();
    return signal_number;
#else
    (void)set;
    return 0;
#endif
}
