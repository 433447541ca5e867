#include "panels/panels.h"
// (being written)
uint8_t intro_save[52 * 17 * 2];
uint8_t source_save[35 * 9 * 2];
uint8_t shareware_save[35 * 9 * 2];
const char* const CONTACT_LINES[4] = {"", "", "", ""};
void run_opening() {}
void show_backdrop() {}
void show_intro_panel() {}
void show_source_panel() {}
void show_shareware_panel() {}
void show_contribution_panel() {}
