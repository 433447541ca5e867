// The field editor: edits a short text in place in a one-row field, always
// inserting, and returns on ENTER or the caller's exit key.
#pragma once

#include <cstdint>

// Result codes left in scr_status.
constexpr uint8_t EDIT_DONE = 0;     // ENTER, or returned at once
constexpr uint8_t EDIT_TOO_LONG = 1; // text handed in longer than the maximum length
constexpr uint8_t EDIT_EXIT_KEY = 2; // the exit key was pressed

void edit_field(uint8_t* buffer, uint16_t column, uint16_t row, uint16_t attribute,
                uint16_t max_length, uint16_t start, uint16_t exit_key, uint16_t exit_key_is_char,
                uint16_t case_mode);
