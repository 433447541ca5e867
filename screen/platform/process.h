// How the program ends when it does not end the normal way out of main: every
// signal whose default action would end the process is caught, and the
// program ends through one routine that deals with the output under way,
// gives the terminal back and says what became of the work. A file size limit
// hit by the program's own write fails that write instead of ending it.
#pragma once

#include "screen/platform/pc.h"

// Catches the ending signals: every signal whose default action ends the
// process, apart from KILL and STOP, which cannot be caught, and the
// real-time signals. Their handler runs on a stack of its own, so that a
// stack overflow still ends through the routine. give_back is the device's
// restore; it must be safe to run from a signal handler and to run twice.
void process_catch_ending_signals(void (*give_back)());
// Gives the ending signals their default actions back.
void process_release_ending_signals();

// The one way out of an abnormal end that is no signal (Ctrl-C at a checked
// read, a terminal that is gone): the exit cleanup, the device given back and
// the exit notice, with the ending signals blocked so that a restore once
// begun finishes; then the exit status a shell reports for SIGINT (130) or
// SIGHUP (129).
[[noreturn]] void process_end(pc_end why);

// While on, a file size limit hit by the program's own write makes that write
// fail with EFBIG: the program goes on and reports it.
void process_file_size_errors(bool on);

// For the device's own signals (stop, continue, resize): a handler that runs
// on the same stack as the ending signals' and blocks no other signal.
void process_set_handler(int signal_number, void (*handler)(int));
// Sends the signal to the process with its default action, now, from a
// handler of the same signal too.
void process_raise_with_default_action(int signal_number);
