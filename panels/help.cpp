#include "panels/panels.h"
// (being written)
uint8_t help_save[53 * 21 * 2];
void show_help() {}
