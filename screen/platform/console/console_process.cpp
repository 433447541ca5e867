#include "screen/platform/console/console_process.h"

#include <atomic>
#include <csignal>

namespace {

// How long an ending event waits for the main thread before its own thread
// runs the routine: Windows ends a process five seconds after its window
// was closed or the session ends, and the routine needs the rest.
constexpr DWORD HANDOVER_WAIT_MS = 2000;
// Stack kept for the exception filter after a stack overflow.
constexpr ULONG OVERFLOW_STACK_BYTES = 64 * 1024;

void (*give_back_device)();
HANDLE wake_main_thread;
HANDLE main_thread; // a real handle, usable from the event's thread

// The exit status an ending event asked for, 0 while none did.
std::atomic<DWORD> asked_status{0};
// Set by whichever thread runs the routine first; it never runs twice.
std::atomic<bool> ending_begun{false};

// The routine: no half-written file left (or the old content put back), the
// console given back, then the line on standard error that says what became
// of a conversion under way.
void end_abnormally() {
    pc_run_exit_cleanup();
    if (give_back_device) give_back_device();
    pc_run_exit_notice();
}

// Runs the routine unless another thread has begun it; that one ends the
// process, so this one waits for that. With the main thread held where it
// was (it may hold a lock the process's orderly exit takes), the process
// is ended outright: the routine has written all it writes.
[[noreturn]] void end_once(DWORD status, bool main_thread_held = false) {
    if (ending_begun.exchange(true)) {
        for (;;) Sleep(INFINITE);
    }
    end_abnormally();
    if (main_thread_held) TerminateProcess(GetCurrentProcess(), status);
    ExitProcess(status);
}

// A crash ends as a crash signal does elsewhere: the routine, then the end
// with the exception's own code as the exit status.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    if (!ending_begun.exchange(true)) end_abnormally();
    ExitProcess(exception && exception->ExceptionRecord
                    ? exception->ExceptionRecord->ExceptionCode
                    : static_cast<DWORD>(EXCEPTION_NONCONTINUABLE_EXCEPTION));
}

// abort() raises SIGABRT in the C run time, which no exception filter sees;
// it ends with the status the run time gives an abort.
constexpr DWORD EXIT_ABORTED = 3;

void on_abort(int) {
    end_once(EXIT_ABORTED);
}

} // namespace

// On the console's own thread. The main thread is asked first; if it has not
// begun by the deadline it is held where it is, so that it changes nothing
// while the routine runs here.
BOOL WINAPI console_on_event(DWORD event) {
    DWORD status = console_exit_status_for(event);
    if (status == 0) return FALSE;
    DWORD none = 0;
    asked_status.compare_exchange_strong(none, status);
    if (wake_main_thread) SetEvent(wake_main_thread);
    Sleep(HANDOVER_WAIT_MS);
    if (ending_begun.load()) {
        for (;;) Sleep(INFINITE);
    }
    bool held = main_thread && SuspendThread(main_thread) != static_cast<DWORD>(-1);
    end_once(asked_status.load(), held);
}

DWORD console_exit_status_for(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return CONSOLE_EXIT_CTRL_C;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return CONSOLE_EXIT_HANGUP;
    default: return 0;
    }
}

void console_catch_endings(void (*give_back)(), HANDLE wake) {
    give_back_device = give_back;
    wake_main_thread = wake;
    if (!main_thread)
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
    ULONG guarantee = OVERFLOW_STACK_BYTES;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
    SetConsoleCtrlHandler(console_on_event, TRUE);
}

void console_release_endings() {
    SetConsoleCtrlHandler(console_on_event, FALSE);
    SetUnhandledExceptionFilter(nullptr);
    std::signal(SIGABRT, SIG_DFL);
}

void console_end_if_asked() {
    DWORD status = asked_status.load(std::memory_order_relaxed);
    if (status != 0) end_once(status);
}

[[noreturn]] void console_end(pc_end why) {
    end_once(why == pc_end::ctrl_c ? CONSOLE_EXIT_CTRL_C : CONSOLE_EXIT_HANGUP);
}

void console_file_size_errors(bool) {}
