// The file side's calls that not every system has, each with a fallback of
// the same guarantees where one is missing: the build looks for each call
// (VARNETT_HAVE_... from CMakeLists.txt) and a configure option
// (VARNETT_FORCE_POSIX_FALLBACKS) takes the fallbacks even where the calls
// are there, so that they are tested on this machine too. Each call returns
// as the call it replaces does: -1 with errno set on failure.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <ctime>

// --- Names ---------------------------------------------------------------------------

// The file from takes the name to in the same folder, which must be free:
// never replaces a file. 0 when renamed; 1 when renamed but the name from
// could not be removed (the fallback links, then unlinks: the file then has
// both names); -1 with errno, EEXIST where to is taken, EINVAL where the
// file system can do neither.
int host_rename_no_replace(int folder_fd, const char* from, const char* to);
// The two names swap their files, in one step. Without such a call (it has
// no POSIX form) -1 with ENOSYS: the caller renames over the name instead,
// right after it has looked at the file there again.
int host_rename_exchange(int folder_fd, const char* one, const char* other);
constexpr bool HOST_CAN_EXCHANGE_NAMES = VARNETT_HAVE_RENAME_EXCHANGE;

// The flags that open a folder to walk through or to work from. Linux opens
// it as a path only (O_PATH), so a folder the user may pass through but not
// list is walked too; without O_PATH a folder must be readable (or
// searchable, where O_SEARCH exists).
extern const int HOST_FOLDER_OPEN_FLAGS;
// A file opened only to look at it and read its attributes, never its
// bytes: as a path where the system can, else for reading, else for
// writing (which changes nothing, as nothing is written).
int host_open_to_look_at(int folder_fd, const char* name);

// Calls take(name) for each entry of the folder, in the folder's order,
// until it returns true; whether one did. fd stays open and the caller's.
bool host_find_in_folder(int fd, bool (*take)(const char* name));

// The path of a folder opened by descriptor, as it is now where the system
// can say (a renamed folder shows its new name), else as it was opened (the
// remembered path); the length written, 0 when not known. Async-signal-safe.
size_t host_folder_path(int folder_fd, char* path, size_t size);
// The folder of file_path (made absolute), remembered as the path of
// folder_fd; and a folder's own path, the same way.
void host_remember_folder_of(int folder_fd, const char* file_path);
void host_remember_folder(int folder_fd, const char* folder_path);

// size bytes of the system's random source into bytes; false where none
// answered at once.
bool host_random_bytes(unsigned char* bytes, size_t size);

// Waits up to timeout_ms for room to write on fd (a terminal, often): >0
// when there is room or the other side is gone (a write then says which),
// 0 when the time ran out, -1 with errno. With poll() where it works on a
// terminal, else select(). Async-signal-safe.
int host_wait_writable(int fd, int timeout_ms);

// --- Attributes and times ------------------------------------------------------------

// The extended attributes (ACLs among them) of a file opened by
// host_open_to_look_at, and of a file open for writing. Without them: -1
// with ENOTSUP, as on a file system that has none.
ssize_t host_list_attributes(int looked_at_fd, char* names, size_t size);
ssize_t host_get_attribute(int looked_at_fd, const char* name, void* value, size_t size);
ssize_t host_list_attributes_of_open(int fd, char* names, size_t size);
int host_set_attribute(int fd, const char* name, const void* value, size_t size);
int host_remove_attribute(int fd, const char* name);

// When the file's inode last changed, and its content: to the nanosecond
// where the system keeps it, else to the second.
timespec host_change_time(const struct stat& st);
timespec host_content_time(const struct stat& st);

// --- The document and the output's writes ------------------------------------------

// The document is read from start to end: the system may read ahead.
void host_advise_sequential(int fd);
// The bytes at offset, written through short and interrupted writes is the
// caller's loop: one call, as pwrite.
ssize_t host_write_at(int fd, const void* bytes, size_t size, off_t offset);
// The disk is given a range already written, without waiting; where the
// system cannot, nothing: the flush at the end writes it all.
void host_start_write_back(int fd, off_t offset, off_t size);

// --- Another program's opens of an output written in place ---------------------

// A write lease: the system holds another program's open of the file until
// it is given up. True when taken; false with errno EAGAIN where another
// program has the file open (try later), anything else for good. Without
// leases: false with ENOTSUP, and the identity checks alone tell of a change.
bool host_take_write_lease(int fd);
// Async-signal-safe.
void host_give_up_lease(int fd);
enum class host_lease { held, shared, broken };
// held: still ours alone; shared: a reader broke it to a read lease;
// broken: a writer waits in its open.
host_lease host_lease_state(int fd);
// A watch that tells of another program's write to the open file (its
// close after writing); -1 where the system has none.
int host_watch_writes(int fd);
// Whether the watch saw such a write since the last look.
bool host_written_by_another(int watch_fd);

// --- The writer thread ---------------------------------------------------------------

// Sleeps while the counter holds seen, at most most_ns where that is not
// negative; may return early. The wake is for every waiter of the counter.
void host_wait_while_equal(std::atomic<unsigned>* counter, unsigned seen, long most_ns);
void host_wake_waiters(std::atomic<unsigned>* counter);
// In a process where no thread waits yet (a forked child, whose copies of
// the waits' locks may have been held in its parent's threads).
void host_waits_start_afresh();

#if VARNETT_HAVE_THREAD_IDS
using host_thread_id = pid_t;
#else
using host_thread_id = pthread_t;
#endif
host_thread_id host_this_thread();
bool host_same_thread(host_thread_id one, host_thread_id other);
// The signal to that thread of this process alone.
int host_signal_thread(host_thread_id thread, int signal_number);
// The thread's name in the system's lists of threads (prctl, else
// pthread_setname_np in either form); nothing where it has no such name.
void host_name_this_thread(const char* name);

// Whether set holds no signal.
bool host_no_signal_in(const sigset_t& set);
// One of the pending signals of set, taken without waiting, with whether
// it is this process's own size limit signal (a write beyond the limit);
// 0 when none was taken. Without a call that takes a signal without
// waiting, nothing is taken: a signal aimed at one thread stays with it.
int host_take_pending_signal(const sigset_t& set, bool* own_size_limit);
