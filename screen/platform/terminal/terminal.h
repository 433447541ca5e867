// The real terminal as the PC's display and keyboard: raw mode, the display
// step that shows screen memory, keys decoded into PC codes, and the restore
// that every way out of the program runs.
#pragma once

// Takes over the terminal on the given input and output descriptors
// (standard input and output for the program) and installs the terminal
// device. Returns false, having printed one line to standard error and
// touched nothing, when either is not a terminal.
bool terminal_start(int input, int output);

// Shows the last screen and gives the terminal back as it was found.
void terminal_stop();
