/*
 * Gives the shared screen data its single storage, zeroed at program start.
 */
#include "panels/shared_screen.h"

uint8_t status_text[82];
uint8_t active_page;
uint8_t lower_save[scr_rect_bytes(LOWER_SAVE)];
