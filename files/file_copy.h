// The byte copy of a file's content, from one descriptor to another: the
// output replacement makes the copy of an old content with it, and the exit
// guard puts one back.
#pragma once

#include <sys/types.h>

// Copies size bytes from from_fd (at its start) to to_fd (at its start);
// false on any failure or a short source. *wrote_any says whether a byte of
// to_fd was changed. Async-signal-safe.
bool copy_file_content(int from_fd, int to_fd, off_t size, bool* wrote_any);
