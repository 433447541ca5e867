/*
 * Tries three wordings of the same message, longest first, and moves to a shorter one only while
 * the full text is wider than the window. Whatever remains is cut to the window and then to the
 * buffer.
 */
#include "screen/platform/too_small_notice.h"

#include <cstdio>

#include "screen/platform/pc.h"

int format_too_small_notice(char* notice, size_t size, const char* device, int window_cols,
                            int window_rows) {
    if (size == 0) return 0;
    // snprintf returns the length of the whole text even when the buffer cut it, so the
    // comparisons with window_cols measure the wording itself.
    int len = std::snprintf(notice, size, "VARNETT needs a %s of at least %dx%d; this one is %dx%d",
                            device, SCREEN_COLS, SCREEN_ROWS, window_cols, window_rows);
    if (len > window_cols)
        len = std::snprintf(notice, size, "VARNETT needs %dx%d; this is %dx%d", SCREEN_COLS,
                            SCREEN_ROWS, window_cols, window_rows);
    if (len > window_cols)
        len = std::snprintf(notice, size, "needs %dx%d, is %dx%d", SCREEN_COLS, SCREEN_ROWS,
                            window_cols, window_rows);
    // What a window narrower than the shortest form can show, and no more
    // than the buffer holds.
    int held = static_cast<int>(size) - 1;
    if (len > window_cols) len = window_cols;
    if (len > held) len = held;
    if (len < 0) len = 0;
    notice[len] = '\0';
    return len;
}
