/*
 * Copies through one static buffer with pread and pwrite at explicit offsets, so neither
 * descriptor's own position matters or moves.
 */
#include "files/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr size_t COPY_BUFFER_SIZE = 256 * 1024;

alignas(64) char copy_buffer[COPY_BUFFER_SIZE];

} // namespace

bool copy_file_content(int from_fd, int to_fd, off_t size, bool* wrote_any) {
    *wrote_any = false;
    off_t done = 0;
    while (done < size) {
        // A size of 600 KiB is read as 256, 256 and 88 KiB when no read falls short.
        size_t want = size - done < static_cast<off_t>(sizeof copy_buffer)
                          ? static_cast<size_t>(size - done)
                          : sizeof copy_buffer;
        ssize_t got = pread(from_fd, copy_buffer, want, done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        size_t at = 0;
        while (at < static_cast<size_t>(got)) {
            // done moves with at, so after a partial write the rest lands right behind it.
            ssize_t put = pwrite(to_fd, copy_buffer + at, static_cast<size_t>(got) - at, done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            *wrote_any = true;
            at += static_cast<size_t>(put);
            done += put;
        }
    }
    return true;
}
