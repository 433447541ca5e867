#include "main_flow/main_flow.h"
// (being written)
uint8_t status_text[82];
uint8_t in_name[13];
uint8_t out_name[13];
uint8_t in_shown[13];
uint8_t out_shown[13];
bool in_bad;
bool out_bad;
uint8_t active_page;
uint8_t lower_save[LOWER_SAVE_WIDTH * LOWER_SAVE_HEIGHT * 2];
void varnett_main() {}
void show_hint_line() {}
void show_file_form() {}
void show_form_errors() {}
void validate_names() {}
