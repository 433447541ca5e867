// Screen data that the panels share with the main flow: the staging line for
// texts, the display page, and the save buffer under the progress box and the
// again prompt. Data only, so that the panels need nothing of the main flow.
#pragma once

#include <cstdint>

#include "screen/scr.h"

// Shared line buffer: 81 characters and its own terminator.
extern uint8_t status_text[82];

extern uint8_t active_page;

// Columns 16 to 64, rows 16 to 21, under the progress box and the again prompt.
constexpr scr_rect LOWER_SAVE = {16, 16, 49, 6};
static_assert(scr_rect_on_screen(LOWER_SAVE));
extern uint8_t lower_save[scr_rect_bytes(LOWER_SAVE)];
