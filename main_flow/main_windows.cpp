// The program's entry on Windows: the main flow on the Windows console.
#include "main_flow/main_flow.h"
#include "screen/platform/console/console.h"

int main() {
    if (!console_start()) return 1;
    prepare_conversion();
    varnett_main();
    console_stop();
    return 0;
}
