// A program that ends the ways the console device's program can end, for
// the ending tests: it sets the PC's exit cleanup and notice and a device
// restore that each append a line to a log, then ends as its first
// argument says. Windows's own ending events are delivered as Windows
// delivers them: the handler called on a new thread.
//
//   console_ending_child LOG event-at-wait EVENT  main thread waits in its wake event
//   console_ending_child LOG event-while-busy EVENT  main thread never looks
//   console_ending_child LOG two-events      a second event while the first ends
//   console_ending_child LOG ctrl-c-read     the device's own end, Ctrl-C at a read
//   console_ending_child LOG crash           an access violation
//   console_ending_child LOG abort           abort()
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/platform/console/console_process.h"
#include "screen/platform/pc.h"

namespace {

const char* log_path;
DWORD main_thread_id;

// One line: what ran, and whether on the main thread.
void log_line(const char* what) {
    FILE* log = std::fopen(log_path, "a");
    if (!log) return;
    std::fprintf(log, "%s %s\n", what, GetCurrentThreadId() == main_thread_id ? "main" : "other");
    std::fclose(log);
}

void cleanup() {
    log_line("cleanup");
}
void notice() {
    log_line("notice");
}
void give_back() {
    log_line("given-back");
}

DWORD WINAPI deliver(void* event) {
    console_on_event(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)));
    return 0;
}

void deliver_event(DWORD event) {
    CreateThread(nullptr, 0, deliver, reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0,
                 nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    log_path = argv[1];
    const char* how = argv[2];
    DWORD event = argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : CTRL_C_EVENT;
    main_thread_id = GetCurrentThreadId();
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pc_set_exit_cleanup(cleanup);
    pc_set_exit_notice(notice);
    console_catch_endings(give_back, wake);
    if (std::strcmp(how, "event-at-wait") == 0) {
        deliver_event(event);
        for (;;) {
            WaitForSingleObject(wake, INFINITE);
            console_end_if_asked();
        }
    }
    if (std::strcmp(how, "event-while-busy") == 0) {
        deliver_event(event);
        for (;;) Sleep(10);
    }
    if (std::strcmp(how, "two-events") == 0) {
        deliver_event(CTRL_CLOSE_EVENT);
        WaitForSingleObject(wake, INFINITE);
        deliver_event(CTRL_C_EVENT);
        Sleep(100);
        console_end_if_asked();
    }
    if (std::strcmp(how, "ctrl-c-read") == 0) console_end(pc_end::ctrl_c);
    if (std::strcmp(how, "crash") == 0) *static_cast<volatile int*>(nullptr) = 1;
    if (std::strcmp(how, "abort") == 0) std::abort();
    return 3;
}
