// The screen layer's settings and state as the program starts with them, for
// tests that run one screen after another in the same process.
#pragma once

#include "screen/scr.h"

inline void scr_reset_settings() {
    snow_check = 1;
    scr_page = 0;
    beep_on = 1;
    cursor_top = 0;
    cursor_bottom = 0;
    scr_status = 0;
}
