/*
 * Runs the main loop between terminal start and stop; exits with 1 if starting fails.
 */
#include <unistd.h>

#include "main_flow/main_flow.h"
#include "screen/platform/terminal/terminal.h"

int main() {
    if (!terminal_start(STDIN_FILENO, STDOUT_FILENO)) return 1;
    prepare_conversion();
    varnett_main();
    terminal_stop();
    return 0;
}
