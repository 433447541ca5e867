#include "panels/panels.h"
// (being written)
void wait_seconds(int16_t) {}
