/*
 * Writes bytes to a file from offset 0 on a second thread, so that the caller can go on producing
 * while the disk works. Bytes are copied into a ring of buffers; a full one is queued under the
 * lock, and the writer takes them in the same order. A write error therefore shows up in a later
 * call than the one that supplied the bytes. A stream is opened, fed, then closed or abandoned;
 * the file handle must stay open until that last call returns, with the queue empty.
 */
#include "files/windows/win_output_stream.h"

#include <cstring>

namespace {

// One buffer is filled while the others are written.
constexpr int WRITE_BUFFERS = 4;
alignas(4096) uint8_t buffers[WRITE_BUFFERS][WIN_WRITE_SIZE];
size_t queued_size[WRITE_BUFFERS];

// The caller's side: the buffer it fills.
int fill_index;
size_t fill_length;

// Shared with the writer under the lock.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE work_ready = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE buffer_done = CONDITION_VARIABLE_INIT;
HANDLE stream_file = INVALID_HANDLE_VALUE;
// Both indexes advance once per buffer, so when queued is 0 write_index equals fill_index, and a
// new stream can start at whichever buffer that is.
int queued;      // buffers handed to the writer and not yet done
int write_index; // the next one it writes
bool dropping;   // the stream was abandoned: queued buffers are not written
uint64_t write_offset;
uint64_t written;
DWORD first_error;

bool writer_started;
bool writer_failed; // no thread: the caller writes

// Writes or drops the buffer at write_index; the lock is not held.
void write_one(int index, size_t size, bool skip) {
    DWORD error = 0;
    // write_offset is read without the lock: besides this function only win_stream_open changes
    // it, after the queue has emptied.
    bool wrote = !skip && win_write_at(stream_file, buffers[index], static_cast<DWORD>(size),
                                       write_offset, &error);
    AcquireSRWLockExclusive(&lock);
    if (wrote) written += size;
    // Zero means no failure, so a failed write that gave no code is stored as ERROR_WRITE_FAULT.
    if (!skip && !wrote && first_error == 0) first_error = error != 0 ? error : ERROR_WRITE_FAULT;
    write_offset += size;
    write_index = (write_index + 1) % WRITE_BUFFERS;
    --queued;
    WakeAllConditionVariable(&buffer_done);
    ReleaseSRWLockExclusive(&lock);
}

DWORD WINAPI writer_main(void*) {
    for (;;) {
        AcquireSRWLockExclusive(&lock);
        while (queued == 0) SleepConditionVariableSRW(&work_ready, &lock, INFINITE, 0);
        int index = write_index;
        size_t size = queued_size[index];
        // Skipped buffers still pass through write_one, which counts them off; otherwise a caller
        // waiting for room would wait forever.
        bool skip = dropping || first_error != 0;
        ReleaseSRWLockExclusive(&lock);
        write_one(index, size, skip);
    }
}

void start_writer() {
    if (writer_started || writer_failed) return;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, writer_main, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        writer_failed = true;
        return;
    }
    // Closing the handle does not end the thread, which goes on to serve later streams.
    CloseHandle(thread);
    writer_started = true;
}

// Waits, with the lock held, until at most `left` buffers are queued.
void wait_until_queued(int left) {
    while (queued > left) SleepConditionVariableSRW(&buffer_done, &lock, INFINITE, 0);
}

// Hands the buffer being filled to the writer and waits until the next one
// is free.
void hand_over(bool wait_for_next) {
    AcquireSRWLockExclusive(&lock);
    queued_size[fill_index] = fill_length;
    ++queued;
    bool inline_write = writer_failed;
    if (!inline_write) WakeConditionVariable(&work_ready);
    // After buffer 2 is filled the queue may hold 3, 0, 1 and 2; waiting until three are left
    // frees buffer 3, the next to fill.
    if (wait_for_next && !inline_write) wait_until_queued(WRITE_BUFFERS - 1);
    bool skip = dropping || first_error != 0;
    ReleaseSRWLockExclusive(&lock);
    if (inline_write) write_one(fill_index, fill_length, skip);
    fill_index = (fill_index + 1) % WRITE_BUFFERS;
    fill_length = 0;
}

bool stream_failed() {
    AcquireSRWLockShared(&lock);
    bool failed = first_error != 0;
    ReleaseSRWLockShared(&lock);
    return failed;
}

void wait_for_writer() {
    AcquireSRWLockExclusive(&lock);
    wait_until_queued(0);
    ReleaseSRWLockExclusive(&lock);
}

} // namespace

bool win_write_at_offset(HANDLE file, const uint8_t* bytes, DWORD size, uint64_t offset,
                         DWORD* error) {
    while (size > 0) {
        OVERLAPPED at = {};
        // An offset of 4 GiB + 5 gives Offset 5 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        if (!WriteFile(file, bytes, size, &done, &at)) {
            *error = GetLastError();
            return false;
        }
        if (done == 0) {
            *error = ERROR_WRITE_FAULT;
            return false;
        }
        bytes += done;
        size -= done;
        offset += done;
    }
    return true;
}

win_write_call win_write_at = win_write_at_offset;

void win_stream_prepare() {
    start_writer();
    // The loop below overwrites a byte in each 4096, so no buffer may still be queued, nor a
    // stream be partly filled.
    wait_for_writer();
    for (auto& buffer : buffers)
        for (size_t at = 0; at < WIN_WRITE_SIZE; at += 4096) buffer[at] = 0;
}

void win_stream_open(HANDLE file) {
    start_writer();
    wait_for_writer();
    AcquireSRWLockExclusive(&lock);
    stream_file = file;
    dropping = false;
    write_offset = 0;
    written = 0;
    first_error = 0;
    ReleaseSRWLockExclusive(&lock);
    fill_length = 0;
}

bool win_stream_put(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        if (stream_failed()) return false;
        size_t room = WIN_WRITE_SIZE - fill_length;
        size_t take = size < room ? size : room;
        std::memcpy(buffers[fill_index] + fill_length, bytes, take);
        fill_length += take;
        bytes += take;
        size -= take;
        if (fill_length == WIN_WRITE_SIZE) hand_over(true);
    }
    // True means no failure is known yet; queued bytes may still fail, which win_stream_close
    // reports.
    return !stream_failed();
}

bool win_stream_close() {
    if (fill_length > 0) hand_over(false);
    wait_for_writer();
    return !stream_failed();
}

void win_stream_abandon() {
    fill_length = 0;
    AcquireSRWLockExclusive(&lock);
    // A write already started runs to its end; buffers the writer has not yet picked up are
    // skipped.
    dropping = true;
    wait_until_queued(0);
    ReleaseSRWLockExclusive(&lock);
}

uint64_t win_stream_written() {
    AcquireSRWLockShared(&lock);
    uint64_t bytes = written;
    ReleaseSRWLockShared(&lock);
    return bytes;
}

DWORD win_stream_error() {
    AcquireSRWLockShared(&lock);
    DWORD error = first_error;
    ReleaseSRWLockShared(&lock);
    return error;
}
