#include "main_flow/main_flow.h"
// (being written)
int32_t line_count;
convert_outcome convert_document() {
    return convert_outcome::done;
}
void show_progress_box() {}
