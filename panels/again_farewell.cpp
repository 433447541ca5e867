#include "panels/panels.h"
// (being written)
void show_again_prompt() {}
void show_farewell() {}
