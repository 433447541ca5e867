// The records' way to the disk on Windows. The conversion's loop puts its
// bytes here; a writer thread behind a few fixed 1 MiB buffers writes them,
// each at its place in the file, while the document is read and filtered.
// The thread is started at the first stream and kept; where it cannot be
// started the same writes are made by the caller.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The size of every write but the last.
constexpr size_t WIN_WRITE_SIZE = 1024 * 1024;

// The positional write every byte of the output goes through: size bytes at
// offset, all of them, or false with the system's error in *error. Tests
// put a failing one in its place.
using win_write_call = bool (*)(HANDLE file, const uint8_t* bytes, DWORD size, uint64_t offset,
                                DWORD* error);
extern win_write_call win_write_at;
bool win_write_at_offset(HANDLE file, const uint8_t* bytes, DWORD size, uint64_t offset,
                         DWORD* error);

// Starts the writer and pages in its buffers while the program waits for
// the user, so the first conversion goes as fast as the next.
void win_stream_prepare();
// Starts a stream of writes into file, from its start.
void win_stream_open(HANDLE file);
// Takes size bytes for the file. False once a write has failed.
bool win_stream_put(const uint8_t* bytes, size_t size);
// Writes what is left and waits for every write to end. True when each byte
// put is in the file (not yet flushed to disk).
bool win_stream_close();
// Ends the stream without writing what is left: the write under way ends,
// the rest is dropped. After it returns nothing more lands in the file.
void win_stream_abandon();
// Bytes of the stream that reached the file, once it was closed or abandoned.
uint64_t win_stream_written();
// The system's error of the first write that failed (ERROR_DISK_FULL,
// ERROR_HANDLE_DISK_FULL among them), or 0.
DWORD win_stream_error();
