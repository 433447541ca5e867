#include "main_flow/exit_guard.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "screen/platform/pc.h"

namespace {

constexpr int GUARD_PATH_MAX = 4096;
char guard_path[GUARD_PATH_MAX];
std::atomic<bool> guard_armed;

} // namespace

void exit_guard_set(const char* path) {
    guard_armed.store(false);
    size_t len = std::strlen(path);
    if (len >= GUARD_PATH_MAX) len = GUARD_PATH_MAX - 1;
    std::memcpy(guard_path, path, len);
    guard_path[len] = 0;
    // Every way out of the program runs the platform's clean-up; the guard
    // hooks itself in the first time it holds a file.
    pc_set_exit_cleanup(exit_guard_remove_file);
    guard_armed.store(true);
}

void exit_guard_clear() {
    guard_armed.store(false);
}

void exit_guard_remove_file() {
    if (guard_armed.exchange(false)) unlink(guard_path);
}
