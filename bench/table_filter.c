/* The plainest honest conversion, as a reference for the bench: reads the
 * document in 1 MiB blocks, keeps each byte through a 256-entry table, cuts
 * records of 80 columns and CR LF, writes them into a new file beside the
 * output, flushes it to disk and renames it over the output. Same bytes out
 * as VARNETT; its own time (from opening the document to the rename) is
 * printed with microseconds.
 *
 *   table_filter <input> <output>
 *
 * Prints one line: seconds=<time> records=<count>
 *
 * The output must be a regular file or not exist: a device, a pipe, a
 * folder or a link under that name is refused before anything is written,
 * and looked at again just before the rename.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { BLOCK = 1 << 20, COLUMNS = 80, RECORD = 82, OUT_RECORDS = BLOCK / RECORD };

static unsigned char table[256];
static unsigned char in_block[BLOCK];
static unsigned char out_block[OUT_RECORDS * RECORD];
static size_t out_used;
static int out_fd = -1;
static long long records;

static double now_seconds(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static int write_all(const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(out_fd, bytes, size);
        if (put <= 0) return 0;
        bytes += put;
        size -= (size_t)put;
    }
    return 1;
}

/* Ends the record being built: blanks after the line, then CR LF. */
static int end_record(size_t* column) {
    unsigned char* record = out_block + out_used;
    memset(record + *column, ' ', COLUMNS - *column);
    record[COLUMNS] = '\r';
    record[COLUMNS + 1] = '\n';
    *column = 0;
    ++records;
    out_used += RECORD;
    if (out_used < sizeof out_block) return 1;
    out_used = 0;
    return write_all(out_block, sizeof out_block);
}

/* A column byte; the 80th ends the record before the next byte is read. */
static int put_column(unsigned char byte, size_t* column) {
    out_block[out_used + (*column)++] = byte;
    return *column < COLUMNS ? 1 : end_record(column);
}

static int convert(int in_fd) {
    size_t column = 0;
    int pending_cr = 0; /* a CR that is dropped if a LF follows */
    for (;;) {
        ssize_t got = read(in_fd, in_block, sizeof in_block);
        if (got < 0) return 0;
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            unsigned char byte = in_block[i];
            if (pending_cr) {
                pending_cr = 0;
                if (byte != '\n' && !put_column(' ', &column)) return 0;
            }
            if (byte == 0x1A) goto end_of_text;
            if (byte == '\r') {
                pending_cr = 1;
            } else if (byte == '\n') {
                if (!end_record(&column)) return 0;
            } else if (!put_column(table[byte], &column)) {
                return 0;
            }
        }
    }
end_of_text:
    if (pending_cr && !put_column(' ', &column)) return 0;
    /* The last line counts even without a line break after it. */
    if (column > 0 && !end_record(&column)) return 0;
    return write_all(out_block, out_used);
}

/* Whether the name is free or a regular file of its own, not a link. */
static int replaceable(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <input> <output>\n", argv[0]);
        return 2;
    }
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = byte >= 0x20 && byte <= 0x7C ? (unsigned char)byte : ' ';
    char temp[4096];
    const char* slash = strrchr(argv[2], '/');
    int folder = slash ? (int)(slash - argv[2] + 1) : 0;
    if (snprintf(temp, sizeof temp, "%.*s.filter-XXXXXX", folder, argv[2]) >= (int)sizeof temp)
        return 2;

    if (!replaceable(argv[2])) {
        fprintf(stderr, "%s: not a regular file, left alone\n", argv[2]);
        return 1;
    }
    double start = now_seconds();
    int in_fd = open(argv[1], O_RDONLY);
    if (in_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    out_fd = mkstemp(temp);
    if (out_fd < 0) {
        perror(temp);
        return 1;
    }
    int done = convert(in_fd) && fsync(out_fd) == 0;
    done = close(out_fd) == 0 && done;
    close(in_fd);
    if (done && !replaceable(argv[2])) {
        fprintf(stderr, "%s: no longer a regular file, left alone\n", argv[2]);
        done = 0;
    }
    if (!done || rename(temp, argv[2]) != 0) {
        perror(argv[2]);
        unlink(temp);
        return 1;
    }
    printf("seconds=%.6f records=%lld\n", now_seconds() - start, records);
    return 0;
}
