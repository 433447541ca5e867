// The one file the program may leave half written. While a conversion writes
// its temporary file, the path is kept here so that every way out of the
// program, signals included, removes it.
#pragma once

// Arms the guard with a copy of path (kept in a fixed buffer).
void exit_guard_set(const char* path);
void exit_guard_clear();
// Unlinks the guarded file, if any. Safe to run from a signal handler.
void exit_guard_remove_file();
