// The terminal's and the process's calls that not every system has, each
// with a fallback of the same guarantees, chosen as the file side's are
// (VARNETT_HAVE_... from CMakeLists.txt; VARNETT_FORCE_POSIX_FALLBACKS takes
// the fallbacks everywhere).
#pragma once

// A pipe whose two ends do not block and are closed on exec; false with
// errno set.
bool platform_open_pipe(int ends[2]);

// One descriptor of a wait, and what the wait found for it.
enum class platform_want { read, write, hang_up_only };
struct platform_watch {
    int fd; // -1: left out
    platform_want want;
    bool ready;   // bytes to read (or the end, which a read tells), or room to write
    bool hung_up; // the other side is gone, or the descriptor is not open
};

// Waits up to timeout_ms (-1: no limit) until one of the descriptors is
// ready as it wants, or hung up. The number ready, 0 when the time ran out,
// -1 with errno (EINTR: a signal). Async-signal-safe.
//
// poll() reports nothing on a terminal on macOS; where the build found it
// not working on a terminal (or the fallbacks are forced), select() waits
// instead. select() tells a hang-up only as a readable end, so a descriptor
// that wants its hang-up only is left out of that wait: a lost terminal is
// then noticed at its next read or write.
int platform_wait(platform_watch* watches, int count, int timeout_ms);
// Whether the waits use poll(); select() otherwise.
bool platform_waits_with_poll();
