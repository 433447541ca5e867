// The line a device shows in a window too small for the screen, the same on
// every device but for the word that names it.
#pragma once

#include <cstddef>

// Writes into notice (size bytes, ASCII) the longest form of the notice that
// fits a window window_cols wide, naming the device ("terminal", "console")
// in the longest form, so that a narrow window still tells its own size. A
// window narrower than the shortest form gets as much of it as fits. Returns
// the length shown; notice is terminated.
int format_too_small_notice(char* notice, size_t size, const char* device, int window_cols,
                            int window_rows);
