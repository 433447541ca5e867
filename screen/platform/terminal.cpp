/*
 * Answers each start with false; stopping does nothing.
 */
#include "screen/platform/terminal.h"
// (being written)
bool terminal_start() {
    return false;
}
void terminal_stop() {}
