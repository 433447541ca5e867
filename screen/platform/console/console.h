// The Windows console as the PC's display and keyboard: a screen buffer of
// the program's own, 80 by 25, drawn from screen memory; keys read by a
// thread of their own; and the restore that every way out of the program
// runs, which gives back the console as it was found: its active screen
// buffer and window, its modes, its colour table.
#pragma once

#include <cstdint>

// Takes over the process's console (standard input and output) and
// installs the console device. Returns false, having written one line to
// standard error and changed nothing, when either is not a console.
bool console_start();

// Shows the last screen and gives the console back as it was found.
void console_stop();

// The keys the console has given since the last call, as PC key codes:
// writes up to max of them (at least 2) to out and returns how many. None
// while the keys are held (a window too small for the screen). An extended
// key's two codes are never split.
int console_read_codes(uint8_t* out, int max);
