// The records' way to the disk. The conversion's one loop puts its bytes
// here; a writer thread behind a few fixed 1 MiB buffers writes them, one
// 1 MiB write at a time, and a third thread starts the disk's write-back of
// every 8 MiB behind it. The document is read and filtered while the disk
// writes, and the flush that ends a conversion finds little left to do.
//
// The threads are started ahead of time by output_stream_prepare, or else
// at the first conversion that needs them, and kept. All of their signals
// are blocked, so every signal is taken by the main thread, where the exit
// guard runs; a signal that was aimed at one of them is passed on to the
// main thread. Where no thread can be started, the same writes are made by
// the caller; without the third, the writer starts the write-back itself.
#pragma once

#include <cstddef>
#include <cstdint>

// The size of every write but the last; larger writes are slower.
constexpr size_t OUTPUT_WRITE_SIZE = 1024 * 1024;
// Write-back of the file is started every this many bytes.
constexpr size_t OUTPUT_WRITE_BACK_SIZE = 8 * 1024 * 1024;

// Starts the writer thread, which pages in its buffers, and runs
// page_in_more (if not null) to page in others, while the program waits for
// the user, so the first conversion goes as fast as the next.
void output_stream_prepare(void (*page_in_more)());
// Returns once the buffers of output_stream_prepare are paged in: until
// then the writer may be touching them.
void output_stream_await_prepared();
// Starts a stream of writes into fd, from the file's start. Anything left of
// an earlier stream is dropped first.
void output_stream_open(int fd);
// Takes size bytes for the file. False once a write has failed, here or in
// the writer; output_stream_error() then says why.
bool output_stream_put(const uint8_t* bytes, size_t size);
// Writes what is left and waits for every write to end. True when each byte
// put is in the file (not yet flushed to disk).
bool output_stream_close();
// Ends the stream without writing what is left: the write under way ends,
// the rest is dropped. After it returns nothing more lands in the file.
void output_stream_abandon();
// What output_stream_abandon does, for the way out of the program: waits only
// for the write under way. Async-signal-safe.
void output_stream_halt();
// Bytes of the stream that reached the file, once it was closed or abandoned.
size_t output_stream_written();
// The errno of the first write that failed, or 0.
int output_stream_error();
