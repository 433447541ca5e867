#include "files/kernel_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

// syscall() returns -1 with errno set on failure, as the C library's own
// wrappers do.

#if VARNETT_SUPPLY_RENAMEAT2
int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
              unsigned flags) {
    return static_cast<int>(
        syscall(SYS_renameat2, old_folder, old_name, new_folder, new_name, flags));
}
#endif

#if VARNETT_SUPPLY_TGKILL
int tgkill(pid_t process, pid_t thread, int signal_number) {
    return static_cast<int>(syscall(SYS_tgkill, process, thread, signal_number));
}
#endif
