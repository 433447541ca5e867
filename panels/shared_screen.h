// Screen data that the panels share with the main flow: the staging line for
// texts, the display page, and the save buffer under the progress box and the
// again prompt. Data only, so that the panels need nothing of the main flow.
#pragma once

#include <cstdint>

// Shared line buffer: 81 characters and its own terminator.
extern uint8_t status_text[82];

extern uint8_t active_page;

// Columns 16 to 64, rows 16 to 21, under the progress box and the again prompt.
constexpr int LOWER_SAVE_COLUMN = 16;
constexpr int LOWER_SAVE_ROW = 16;
constexpr int LOWER_SAVE_WIDTH = 49;
constexpr int LOWER_SAVE_HEIGHT = 6;
extern uint8_t lower_save[LOWER_SAVE_WIDTH * LOWER_SAVE_HEIGHT * 2];
