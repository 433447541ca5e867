/* The floor of a durable output on this disk, written the program's way:
 * zeros of the output's size from one 1 MiB buffer, in buffered 1 MiB
 * writes, the disk's write-back of every 8 MiB started behind them with
 * sync_file_range, then one fsync. No reading, no converting: whatever the
 * program takes beyond this is its own.
 *
 *   write_floor <output> <bytes>
 *
 * Prints one line: seconds=<time from the file's creation to the fsync's end>
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { WRITE_SIZE = 1 << 20, WRITE_BACK_SIZE = 8 << 20 };

static unsigned char zeros[WRITE_SIZE];

static double now_seconds(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static int write_all(int fd, long long size) {
    long long written = 0, write_back_from = 0;
    while (written < size) {
        size_t want = size - written < WRITE_SIZE ? (size_t)(size - written) : WRITE_SIZE;
        ssize_t put = write(fd, zeros, want);
        if (put <= 0) return 0;
        written += put;
        while (written - write_back_from >= WRITE_BACK_SIZE) {
            sync_file_range(fd, write_back_from, WRITE_BACK_SIZE, SYNC_FILE_RANGE_WRITE);
            write_back_from += WRITE_BACK_SIZE;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <output> <bytes>\n", argv[0]);
        return 2;
    }
    long long size = strtoll(argv[2], NULL, 10);
    /* The program's buffers are paged in before its conversion; so is this. */
    memset(zeros, 1, sizeof zeros);
    memset(zeros, 0, sizeof zeros);

    double start = now_seconds();
    int fd = open(argv[1], O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    int done = write_all(fd, size) && fsync(fd) == 0;
    double seconds = now_seconds() - start;
    if (close(fd) != 0 || !done) {
        perror(argv[1]);
        return 1;
    }
    printf("seconds=%.6f\n", seconds);
    return 0;
}
