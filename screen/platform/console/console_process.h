// How the program ends on Windows when it does not end the normal way out of
// main: the console's ending events (Ctrl-C, Ctrl-Break, the window closed,
// log-off, shut-down), an exception nothing handled, and the device's own
// ends (Ctrl-C at a checked read, a console that is gone). Each runs the
// same routine as the ending signals elsewhere: the exit cleanup for the
// output under way, the console given back, then the exit notice.
//
// The console's events come on a thread of their own. The routine is
// handed to the main thread, which runs it at its next wait or frame; one
// that cannot be reached in time (a read that blocks) is stopped, and the
// event's thread runs the routine itself before Windows ends the process.
#pragma once

#include <windows.h>

#include "screen/platform/pc.h"

// The exit status of an end by Ctrl-C or Ctrl-Break, and by the console
// gone (its window closed, log-off, shut-down, a read that fails): those a
// shell reports for SIGINT and SIGHUP.
constexpr DWORD CONSOLE_EXIT_CTRL_C = 130;
constexpr DWORD CONSOLE_EXIT_HANGUP = 129;

// Catches the ending events and the unhandled exceptions. give_back is the
// device's restore: it must be safe to run from any thread and to run twice.
// wake is an event the main thread's waits include: it is set when an
// ending event waits for the main thread. Called on the main thread.
void console_catch_endings(void (*give_back)(), HANDLE wake);
// Lets the ending events take their default actions again.
void console_release_endings();

// The handler of the console's events, as Windows calls it on a thread of
// its own for each event: TRUE for an ending event, which it never returns
// from, as the process ends.
BOOL WINAPI console_on_event(DWORD event);

// The exit status an ending event asks for, 0 for an event that is no end.
DWORD console_exit_status_for(DWORD event);

// On the main thread, between two steps of its work: ends the program if an
// ending event waits for it.
void console_end_if_asked();

// The one way out of an abnormal end on the main thread: the exit cleanup,
// the console given back, the exit notice, then the exit status of why.
[[noreturn]] void console_end(pc_end why);

// Windows has no file size limit that ends a program: nothing to turn on.
void console_file_size_errors(bool on);
