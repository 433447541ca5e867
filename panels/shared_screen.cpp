#include "panels/shared_screen.h"

uint8_t status_text[82];
uint8_t active_page;
uint8_t lower_save[LOWER_SAVE_WIDTH * LOWER_SAVE_HEIGHT * 2];
