// Linux calls the program makes that a C library may not wrap (musl has no
// renameat2 and no tgkill). Where the build found one missing, this unit
// supplies it under the C library's own name and meaning, as the bare system
// call, so that every caller reads the same on every C library
// (cmake/host_features.cmake); files/host_calls.cpp makes the calls.
#pragma once

#include <sys/types.h>

#if VARNETT_SUPPLY_RENAMEAT2
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1u << 0) // fails with EEXIST where the new name is taken
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1u << 1) // the two names swap their files
#endif
extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned flags);
#endif

#if VARNETT_SUPPLY_TGKILL
extern "C" int tgkill(pid_t process, pid_t thread, int signal_number);
#endif
