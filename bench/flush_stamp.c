/* Loaded into the program by bench/pty_convert (LD_PRELOAD), so that the end
 * of the user's wait can be stamped where it is: the return of the fsync of
 * a folder, which follows the rename of the finished output. Each such
 * return sends its CLOCK_MONOTONIC time (a struct timespec) into the pipe
 * whose descriptor PTY_CONVERT_FLUSH_FD names. Every other fsync costs one
 * fstat more, after it has returned.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int (*real_fsync)(int);
static int stamp_fd = -1;

/* Looked up before the program runs, so no conversion pays for it. */
__attribute__((constructor)) static void find_fsync(void) {
    /* dlsym's answer is an object pointer; the C library documents taking
     * a function's address from it this way. */
    void* found = dlsym(RTLD_NEXT, "fsync");
    memcpy(&real_fsync, &found, sizeof real_fsync);
    const char* fd = getenv("PTY_CONVERT_FLUSH_FD");
    if (fd) stamp_fd = atoi(fd);
}

int fsync(int fd) {
    int result = real_fsync(fd);
    int saved_errno = errno;
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    struct stat st;
    if (stamp_fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ssize_t put = write(stamp_fd, &at, sizeof at);
        (void)put;
    }
    errno = saved_errno;
    return result;
}
