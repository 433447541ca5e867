// What tells one file from another on Windows, and whether a file is still
// the one that was looked at: its volume and index, its links, its change
// and write times and its length.
#pragma once

#include <windows.h>

#include <cstdint>

struct win_identity {
    DWORD volume_serial;
    uint64_t file_index;
    DWORD links;
    int64_t change_time; // any change of content, links or attributes moves it
    int64_t write_time;
    uint64_t size;
};

// The identity of the file open in handle; false when it cannot be read.
bool win_identity_of(HANDLE handle, win_identity* identity);
// The identity of the file a full path names, opened for its attributes
// only, letting others do anything meanwhile. False when there is no such
// file; *missing then says whether the name is free (rather than unreadable).
bool win_identity_at(const wchar_t* path, win_identity* identity, bool* missing);
// The same file: the same volume and index.
bool win_same_file(const win_identity& a, const win_identity& b);
// The same file, unchanged since a was taken.
bool win_unchanged(const win_identity& then, const win_identity& now);
