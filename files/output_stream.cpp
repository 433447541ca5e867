#include "files/output_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "files/host_calls.h"

namespace {

// Two buffers: one is filled while the writer writes the other.
constexpr unsigned SLOTS = 2;
constexpr size_t WRITER_STACK_SIZE = 256 * 1024;
constexpr size_t WRITE_BACK_STACK_SIZE = 64 * 1024;
// How often a wait for the write under way looks again, on the way out.
constexpr long HALT_POLL_NS = 1000 * 1000;

alignas(4096) uint8_t slot_bytes[SLOTS][OUTPUT_WRITE_SIZE];
size_t slot_length[SLOTS];
alignas(64) uint8_t writer_stack[WRITER_STACK_SIZE];
alignas(64) uint8_t write_back_stack[WRITE_BACK_STACK_SIZE];

// Buffers handed to the writer and buffers it is done with, counted from the
// start of the process and never reset, so the writer never misses a step.
// The buffer being filled is the slot of `posted`.
std::atomic<unsigned> posted;
std::atomic<unsigned> finished;
// Set: no buffer is written any more. Cleared when a stream opens.
std::atomic<bool> stopping;
// A write, or the start of a write-back, is under way in the writer thread.
std::atomic<bool> writing;
// The errno of the first failed write of the stream.
std::atomic<int> failure;
// 0 while a writer started ahead of time pages in the buffers; a stream
// opens only once it is 1, so the buffers are never touched by both threads.
std::atomic<unsigned> buffers_ready{1};
void (*page_in_also)(); // other buffers the writer pages in with its own

int stream_fd = -1;
size_t filled; // bytes in the buffer being filled

// Bytes written since the stream opened, and where the next range to hand to
// the disk's write-back starts. Never used by two threads at once: the
// caller sets them when a stream opens and reads them once the writer (and
// the write-back thread) are done; in between, whoever writes a buffer moves
// the first on, the writer thread or the caller (a stream of one buffer, or
// no thread), and whoever starts the write-back the second.
size_t written_total;
size_t write_back_from;

// The start of the disk's write-back takes the writer a seventh of its
// time, and the writer is the slower of the two threads: a third thread
// starts it. The writer asks by moving the end of the range written; the
// counters, as the writer's, tell the requests made and those dealt with.
bool write_back_threaded;
std::atomic<size_t> write_back_end;
std::atomic<unsigned> write_back_asked;
std::atomic<unsigned> write_back_answered;

// The process the writer thread runs in: after a fork the child has none.
pid_t writer_process;
bool threaded;
std::atomic<host_thread_id> writer_thread_id;
std::atomic<host_thread_id> caller_thread_id; // where signals meant for the writer are passed on to
unsigned stream_first;                        // the number of the stream's first buffer

// Sleeps while the counter holds seen; may also return early.
void wait_while_equal(std::atomic<unsigned>* counter, unsigned seen) {
    host_wait_while_equal(counter, seen, -1);
}

// The idle writer looks at its pending signals this often.
constexpr long IDLE_LOOK_NS = 200L * 1000 * 1000;

// Sleeps while the counter holds seen, at most IDLE_LOOK_NS.
void wait_a_while_equal(std::atomic<unsigned>* counter, unsigned seen) {
    host_wait_while_equal(counter, seen, IDLE_LOOK_NS);
}

void wake_waiters(std::atomic<unsigned>* counter) {
    host_wake_waiters(counter);
}

// The disk gets each full range up to end as it is written, without
// waiting; a fault in it is reported by the flush that ends the conversion.
void start_write_back_up_to(size_t end) {
    while (end - write_back_from >= OUTPUT_WRITE_BACK_SIZE && !stopping.load()) {
        host_start_write_back(stream_fd, static_cast<off_t>(write_back_from),
                              static_cast<off_t>(OUTPUT_WRITE_BACK_SIZE));
        write_back_from += OUTPUT_WRITE_BACK_SIZE;
    }
}

// The writer hands a full range on to the write-back thread, where there
// is one.
void start_write_back() {
    if (!write_back_threaded) {
        start_write_back_up_to(written_total);
        return;
    }
    if (written_total - write_back_end.load() < OUTPUT_WRITE_BACK_SIZE) return;
    write_back_end.store(written_total);
    write_back_asked.fetch_add(1);
    wake_waiters(&write_back_asked);
}

void record_failure(int error) {
    int none = 0;
    failure.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// One buffer into the file at its place, through interrupted and short
// writes, by a call that the main thread's copies of old content do not
// make where the system has one (host_write_at).
void write_slot(unsigned slot) {
    const uint8_t* at = slot_bytes[slot];
    size_t left = slot_length[slot];
    while (left > 0) {
        ssize_t put = host_write_at(stream_fd, at, left, static_cast<off_t>(written_total));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            record_failure(put < 0 ? errno : EIO);
            return;
        }
        at += put;
        left -= static_cast<size_t>(put);
        written_total += static_cast<size_t>(put);
    }
    start_write_back();
}

// The flag goes up before the stop is looked at, and the halt sets the stop
// before it looks at the flag: either this write is not made, or the halt
// waits for it.
void take_slot(unsigned slot) {
    writing.store(true);
    if (!stopping.load() && failure.load() == 0) write_slot(slot);
    writing.store(false);
}

// The caller's own write of a buffer, which is free again when it returns
// (the counters stay: they are the writer thread's steps). A signal that
// cuts in runs after the write has ended, so the halt has nothing to wait for.
void write_in_caller(unsigned slot) {
    if (!stopping.load() && failure.load() == 0) write_slot(slot);
}

// A signal aimed at the writer thread itself (a debugger's, or one a fault
// injector delivers at its write) would wait there for ever: it goes to the
// main thread, which ends the program as for any other. The file size
// limit's own signal is not passed on: the write it stopped has failed with
// EFBIG, and that failure is reported.
void pass_on_signals() {
    sigset_t pending;
    if (sigpending(&pending) != 0 || host_no_signal_in(pending)) return;
    for (;;) {
        bool own_size_limit = false;
        int signal_number = host_take_pending_signal(pending, &own_size_limit);
        if (signal_number <= 0) return;
        if (!own_size_limit) host_signal_thread(caller_thread_id.load(), signal_number);
    }
}

// A byte written into every page of the buffers has the kernel provide the
// pages now rather than one by one in the middle of the first conversion.
void page_in_buffers() {
    constexpr size_t PAGE = 4096;
    for (auto& slot : slot_bytes)
        for (size_t at = 0; at < OUTPUT_WRITE_SIZE; at += PAGE) slot[at] = 0;
}

void* write_back_main(void*) {
    host_name_this_thread("varnett-flush");
    for (;;) {
        unsigned next = write_back_answered.load();
        // As the idle writer, it passes a signal aimed at it on while it waits.
        while (write_back_asked.load() == next) {
            wait_a_while_equal(&write_back_asked, next);
            pass_on_signals();
        }
        start_write_back_up_to(write_back_end.load());
        pass_on_signals();
        write_back_answered.store(next + 1);
        wake_waiters(&write_back_answered);
    }
    return nullptr;
}

// Every write-back asked for has been started; the stream's descriptor is
// no longer used by the write-back thread.
void wait_for_write_back() {
    for (;;) {
        unsigned answered = write_back_answered.load();
        if (answered == write_back_asked.load()) return;
        wait_while_equal(&write_back_answered, answered);
    }
}

// Started with the writer, on its own stack; without it the writer starts
// the write-back itself.
void start_write_back_thread(pthread_attr_t* attributes) {
    write_back_answered.store(write_back_asked.load());
    write_back_threaded = false;
    if (pthread_attr_setstack(attributes, write_back_stack, sizeof write_back_stack) != 0) return;
    pthread_t thread;
    write_back_threaded = pthread_create(&thread, attributes, write_back_main, nullptr) == 0;
    if (write_back_threaded) pthread_detach(thread);
}

void* writer_main(void*) {
    writer_thread_id.store(host_this_thread());
    host_name_this_thread("varnett-write");
    if (buffers_ready.load() == 0) {
        page_in_buffers();
        if (page_in_also) page_in_also();
        buffers_ready.store(1);
        wake_waiters(&buffers_ready);
    }
    for (;;) {
        unsigned next = finished.load();
        // A signal aimed at the idle writer is passed on while it waits, not
        // kept for the next conversion to end on.
        while (posted.load() == next) {
            wait_a_while_equal(&posted, next);
            pass_on_signals();
        }
        take_slot(next % SLOTS);
        pass_on_signals();
        finished.store(next + 1);
        wake_waiters(&finished);
    }
    return nullptr;
}

// The thread is created with every signal blocked, on a stack of the
// program's own, once per process. Started ahead of any stream, it pages in
// the buffers first.
void start_writer_once(bool page_in) {
    if (writer_process == getpid()) return;
    host_waits_start_afresh(); // a forked child may hold copies of locked ones
    threaded = false;
    caller_thread_id.store(host_this_thread()); // where the idle writer passes a signal on to
    buffers_ready.store(page_in ? 0 : 1);
    finished.store(posted.load());
    writing.store(false);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    if (pthread_attr_setstack(&attributes, writer_stack, sizeof writer_stack) == 0) {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        pthread_t thread;
        write_back_threaded = false;
        threaded = pthread_create(&thread, &attributes, writer_main, nullptr) == 0;
        if (threaded) pthread_detach(thread);
        if (threaded) start_write_back_thread(&attributes);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    pthread_attr_destroy(&attributes);
    if (threaded) {
        writer_process = getpid();
    } else {
        if (page_in && page_in_also) page_in_also();
        buffers_ready.store(1);
    }
}

void wait_for_writer() {
    for (;;) {
        unsigned done = finished.load();
        if (done == posted.load()) return;
        wait_while_equal(&finished, done);
    }
}

// The filled buffer goes to the writer; the call returns once the next one
// is free to be filled. An output that fits in one buffer is written by the
// caller: a small document costs no thread and no hand-over. So is every
// buffer where no writer thread can be started.
void hand_over(bool last) {
    unsigned number = posted.load();
    slot_length[number % SLOTS] = filled;
    filled = 0;
    bool alone = last && number == stream_first;
    if (!alone) start_writer_once(false);
    if (alone || !threaded) {
        write_in_caller(number % SLOTS);
        return;
    }
    posted.store(number + 1);
    wake_waiters(&posted);
    for (;;) {
        unsigned done = finished.load();
        if (number + 1 - done < SLOTS) return;
        wait_while_equal(&finished, done);
    }
}

} // namespace

void output_stream_prepare(void (*page_in_more)()) {
    page_in_also = page_in_more;
    start_writer_once(true);
}

void output_stream_await_prepared() {
    if (writer_process != getpid()) return;
    while (buffers_ready.load() == 0) wait_while_equal(&buffers_ready, 0);
}

void output_stream_open(int fd) {
    stopping.store(true); // whatever an earlier stream left is dropped
    if (writer_process == getpid()) {
        output_stream_await_prepared();
        wait_for_writer();
        wait_for_write_back();
    }
    stream_first = posted.load();
    caller_thread_id.store(host_this_thread());
    stream_fd = fd;
    filled = 0;
    written_total = 0;
    write_back_from = 0;
    write_back_end.store(0);
    failure.store(0);
    stopping.store(false);
}

bool output_stream_put(const uint8_t* bytes, size_t size) {
    while (size > 0 && failure.load() == 0) {
        size_t room = OUTPUT_WRITE_SIZE - filled;
        size_t take = size < room ? size : room;
        std::memcpy(slot_bytes[posted.load() % SLOTS] + filled, bytes, take);
        filled += take;
        bytes += take;
        size -= take;
        if (filled == OUTPUT_WRITE_SIZE) hand_over(false);
    }
    return failure.load() == 0;
}

bool output_stream_close() {
    if (filled > 0 && failure.load() == 0) hand_over(true);
    filled = 0;
    wait_for_writer();
    wait_for_write_back();
    stream_fd = -1;
    return failure.load() == 0;
}

void output_stream_abandon() {
    stopping.store(true);
    record_failure(ECANCELED); // a close after this cannot say all was written
    filled = 0;
    wait_for_writer();
    wait_for_write_back();
    stream_fd = -1;
}

void output_stream_halt() {
    stopping.store(true);
    // The caller's own write, if it was cut by the signal, has ended; so has
    // one the writer made, if the signal came in the writer itself.
    if (!threaded || writer_process != getpid() ||
        host_same_thread(host_this_thread(), writer_thread_id.load()))
        return;
    const timespec pause = {0, HALT_POLL_NS};
    while (writing.load()) nanosleep(&pause, nullptr);
}

size_t output_stream_written() {
    return written_total;
}

int output_stream_error() {
    return failure.load();
}
