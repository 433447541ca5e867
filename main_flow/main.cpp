#include "main_flow/main_flow.h"
#include "screen/platform/terminal/terminal.h"

int main() {
    if (!terminal_start()) return 1;
    varnett_main();
    terminal_stop();
    return 0;
}
