# The system calls the program uses where the system has them, each found by
# a check of its own (never by the system's name), with a POSIX fallback
# where it is missing (files/host_calls.cpp, screen/platform/system_calls.cpp).
# VARNETT_FORCE_POSIX_FALLBACKS takes every fallback even where the call is
# there, so that the fallbacks are built and tested here; the strict POSIX
# check (VARNETT_POSIX_STRICT) does too. Each answer becomes a definition
# VARNETT_HAVE_...=0 or 1 for every file. Included from the top
# CMakeLists.txt, after the compiler's flags are set.

include(CheckCXXSymbolExists)
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckIncludeFileCXX)
include(CheckStructHasMember)

set(VARNETT_FALLBACKS_ONLY OFF)
if(VARNETT_FORCE_POSIX_FALLBACKS OR VARNETT_POSIX_STRICT)
    set(VARNETT_FALLBACKS_ONLY ON)
endif()

# Linux calls a C library may leave unwrapped (musl has no renameat2 nor
# tgkill): where one is missing and the kernel has it, kernel_calls supplies
# it as the bare system call, under the C library's name.
check_cxx_symbol_exists(renameat2 "stdio.h" VARNETT_LIBC_RENAMEAT2)
check_cxx_symbol_exists(tgkill "signal.h" VARNETT_LIBC_TGKILL)
check_cxx_symbol_exists(syscall "unistd.h" VARNETT_LIBC_SYSCALL)
check_cxx_symbol_exists(SYS_renameat2 "sys/syscall.h" VARNETT_KERNEL_RENAMEAT2)
check_cxx_symbol_exists(SYS_tgkill "sys/syscall.h" VARNETT_KERNEL_TGKILL)
set(varnett_supply_renameat2 0)
set(varnett_supply_tgkill 0)
if(NOT VARNETT_FALLBACKS_ONLY AND VARNETT_LIBC_SYSCALL)
    if(NOT VARNETT_LIBC_RENAMEAT2 AND VARNETT_KERNEL_RENAMEAT2)
        set(varnett_supply_renameat2 1)
    endif()
    if(NOT VARNETT_LIBC_TGKILL AND VARNETT_KERNEL_TGKILL)
        set(varnett_supply_tgkill 1)
    endif()
endif()
# The terminal's waits and its wake pipe, beside the seam.
list(APPEND VARNETT_PC_SOURCES screen/platform/system_calls.cpp)
if(varnett_supply_renameat2 OR varnett_supply_tgkill)
    list(APPEND VARNETT_FILES_SOURCES files/kernel_calls.cpp)
endif()

check_cxx_symbol_exists(RENAME_NOREPLACE "stdio.h" VARNETT_CHECK_RENAME_NOREPLACE)
check_cxx_symbol_exists(RENAME_EXCHANGE "stdio.h" VARNETT_CHECK_RENAME_EXCHANGE)
check_cxx_symbol_exists(O_PATH "fcntl.h" VARNETT_CHECK_O_PATH)
check_cxx_symbol_exists(O_SEARCH "fcntl.h" VARNETT_CHECK_O_SEARCH)
check_cxx_symbol_exists(getdents64 "dirent.h" VARNETT_CHECK_GETDENTS64)
check_cxx_symbol_exists(F_GETPATH "fcntl.h" VARNETT_CHECK_F_GETPATH)
check_cxx_symbol_exists(getrandom "sys/random.h" VARNETT_CHECK_GETRANDOM)
check_cxx_symbol_exists(getentropy "unistd.h" VARNETT_CHECK_GETENTROPY)
check_cxx_source_compiles("
#include <sys/types.h>
#include <sys/xattr.h>
int main() {
    char list[8];
    return static_cast<int>(listxattr(\"/\", list, sizeof list) + getxattr(\"/\", \"a\", list, 1) +
                            flistxattr(0, list, 1) + fsetxattr(0, \"a\", list, 1, 0) +
                            fremovexattr(0, \"a\"));
}" VARNETT_CHECK_LINUX_XATTR)
check_struct_has_member("struct stat" st_ctim "sys/stat.h" VARNETT_CHECK_ST_CTIM LANGUAGE CXX)
check_struct_has_member("struct stat" st_ctimespec "sys/stat.h" VARNETT_CHECK_ST_CTIMESPEC
                        LANGUAGE CXX)
check_cxx_symbol_exists(posix_fadvise "fcntl.h" VARNETT_CHECK_POSIX_FADVISE)
check_cxx_symbol_exists(pwritev "sys/uio.h" VARNETT_CHECK_PWRITEV)
check_cxx_symbol_exists(sync_file_range "fcntl.h" VARNETT_CHECK_SYNC_FILE_RANGE)
check_cxx_source_compiles("
#include <fcntl.h>
#include <signal.h>
int main() {
    sigset_t set;
    siginfo_t info;
    timespec none = {0, 0};
    return fcntl(0, F_SETLEASE, F_WRLCK) + fcntl(0, F_GETLEASE) + sigtimedwait(&set, &info, &none) +
           (info.si_code == SI_KERNEL);
}" VARNETT_CHECK_LEASES)
check_cxx_symbol_exists(inotify_init1 "sys/inotify.h" VARNETT_CHECK_INOTIFY)
check_include_file_cxx(linux/futex.h VARNETT_CHECK_FUTEX_HEADER)
check_cxx_symbol_exists(SYS_futex "sys/syscall.h" VARNETT_CHECK_SYS_FUTEX)
check_cxx_symbol_exists(gettid "unistd.h" VARNETT_CHECK_GETTID)
check_cxx_symbol_exists(PR_SET_NAME "sys/prctl.h" VARNETT_CHECK_PR_SET_NAME)
check_cxx_source_compiles("
#include <pthread.h>
int main() { return pthread_setname_np(pthread_self(), \"x\"); }" VARNETT_CHECK_PTHREAD_SETNAME_OF)
check_cxx_source_compiles("
#include <pthread.h>
int main() { return pthread_setname_np(\"x\"); }" VARNETT_CHECK_PTHREAD_SETNAME_OWN)
check_cxx_symbol_exists(sigisemptyset "signal.h" VARNETT_CHECK_SIGISEMPTYSET)
check_cxx_symbol_exists(sigtimedwait "signal.h" VARNETT_CHECK_SIGTIMEDWAIT)
check_cxx_symbol_exists(pipe2 "unistd.h" VARNETT_CHECK_PIPE2)

# poll() on a terminal: macOS answers POLLNVAL for any terminal. The check
# runs a program that waits with poll() for a byte sent into a
# pseudo-terminal; where it cannot run, select() is taken, which works on
# every system. Linked as the program is, with only the libraries it calls
# (a musl build has no C++ library to load).
set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,--as-needed)
check_cxx_source_runs("
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
int main() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    const char line[] = {'x', 10};
    if (terminal < 0 || write(master, line, sizeof line) != 2) return 1;
    pollfd ready = {terminal, POLLIN, 0};
    return poll(&ready, 1, 2000) == 1 && ready.revents == POLLIN ? 0 : 1;
}" VARNETT_CHECK_TERMINAL_POLL)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

# Each call the program may use, as a definition for every file: the
# Linux-only ones only where no fallback is forced.
macro(varnett_feature name)
    set(varnett_value 0)
    foreach(check ${ARGN})
        if(NOT ${check})
            set(varnett_value 0)
            break()
        endif()
        set(varnett_value 1)
    endforeach()
    add_compile_definitions(VARNETT_HAVE_${name}=${varnett_value})
    list(APPEND VARNETT_FEATURES "${name}=${varnett_value}")
endmacro()
# A call found anywhere (a POSIX one, or a fallback's own alternative).
macro(varnett_portable_feature name)
    varnett_feature(${name} ${ARGN})
endmacro()
# A Linux-only call: a forced fallback leaves it out.
macro(varnett_linux_feature name)
    if(VARNETT_FALLBACKS_ONLY)
        varnett_feature(${name} VARNETT_FALLBACKS_NEVER_FOUND)
    else()
        varnett_feature(${name} ${ARGN})
    endif()
endmacro()

set(VARNETT_FEATURES "")
set(VARNETT_RENAMEAT2_FOUND OFF)
if(VARNETT_LIBC_RENAMEAT2 OR varnett_supply_renameat2)
    set(VARNETT_RENAMEAT2_FOUND ON)
endif()
# The kernel_calls header names the flags where the C library does not.
set(VARNETT_RENAME_FLAGS_FOUND ${varnett_supply_renameat2})
if(VARNETT_CHECK_RENAME_NOREPLACE)
    set(VARNETT_RENAME_FLAGS_FOUND ON)
endif()
set(VARNETT_THREAD_SIGNAL_FOUND OFF)
if(VARNETT_LIBC_TGKILL OR varnett_supply_tgkill)
    set(VARNETT_THREAD_SIGNAL_FOUND ON)
endif()
if(CMAKE_CROSSCOMPILING OR NOT EXISTS /proc/self/fd)
    set(VARNETT_PROC_FD_FOUND OFF)
else()
    set(VARNETT_PROC_FD_FOUND ON)
endif()

varnett_linux_feature(RENAMEAT2 VARNETT_RENAMEAT2_FOUND VARNETT_RENAME_FLAGS_FOUND)
varnett_linux_feature(RENAME_EXCHANGE VARNETT_RENAMEAT2_FOUND VARNETT_RENAME_FLAGS_FOUND)
varnett_linux_feature(O_PATH VARNETT_CHECK_O_PATH)
varnett_portable_feature(O_SEARCH VARNETT_CHECK_O_SEARCH)
varnett_linux_feature(GETDENTS64 VARNETT_CHECK_GETDENTS64)
varnett_linux_feature(PROC_FD VARNETT_PROC_FD_FOUND)
varnett_portable_feature(F_GETPATH VARNETT_CHECK_F_GETPATH)
varnett_linux_feature(GETRANDOM VARNETT_CHECK_GETRANDOM)
varnett_portable_feature(GETENTROPY VARNETT_CHECK_GETENTROPY)
varnett_linux_feature(LINUX_XATTR VARNETT_CHECK_LINUX_XATTR)
varnett_portable_feature(ST_CTIM VARNETT_CHECK_ST_CTIM)
varnett_portable_feature(ST_CTIMESPEC VARNETT_CHECK_ST_CTIMESPEC)
varnett_linux_feature(POSIX_FADVISE VARNETT_CHECK_POSIX_FADVISE)
varnett_linux_feature(PWRITEV VARNETT_CHECK_PWRITEV)
varnett_linux_feature(SYNC_FILE_RANGE VARNETT_CHECK_SYNC_FILE_RANGE)
varnett_linux_feature(LEASES VARNETT_CHECK_LEASES)
varnett_linux_feature(INOTIFY VARNETT_CHECK_INOTIFY)
varnett_linux_feature(FUTEX VARNETT_CHECK_FUTEX_HEADER VARNETT_CHECK_SYS_FUTEX VARNETT_LIBC_SYSCALL)
varnett_linux_feature(THREAD_IDS VARNETT_CHECK_GETTID VARNETT_THREAD_SIGNAL_FOUND)
varnett_linux_feature(PRCTL_NAME VARNETT_CHECK_PR_SET_NAME)
varnett_portable_feature(PTHREAD_SETNAME_OF VARNETT_CHECK_PTHREAD_SETNAME_OF)
varnett_portable_feature(PTHREAD_SETNAME_OWN VARNETT_CHECK_PTHREAD_SETNAME_OWN)
varnett_linux_feature(SIGISEMPTYSET VARNETT_CHECK_SIGISEMPTYSET)
# POSIX, though macOS lacks it; kept in the forced build, where a fault
# injector aims signals at the writer thread alone.
varnett_portable_feature(SIGTIMEDWAIT VARNETT_CHECK_SIGTIMEDWAIT)
varnett_linux_feature(PIPE2 VARNETT_CHECK_PIPE2)
if(VARNETT_FALLBACKS_ONLY OR NOT VARNETT_CHECK_TERMINAL_POLL)
    add_compile_definitions(VARNETT_TERMINAL_POLL=0)
    list(APPEND VARNETT_FEATURES "TERMINAL_POLL=0")
else()
    add_compile_definitions(VARNETT_TERMINAL_POLL=1)
    list(APPEND VARNETT_FEATURES "TERMINAL_POLL=1")
endif()
add_compile_definitions(VARNETT_SUPPLY_RENAMEAT2=${varnett_supply_renameat2}
                        VARNETT_SUPPLY_TGKILL=${varnett_supply_tgkill}
                        VARNETT_FALLBACKS_FORCED=$<BOOL:${VARNETT_FALLBACKS_ONLY}>)
string(REPLACE ";" " " varnett_features_line "${VARNETT_FEATURES}")
message(STATUS "System calls found (0: the POSIX fallback): ${varnett_features_line}")
