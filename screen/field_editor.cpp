#include "screen/field_editor.h"
// (being written)
void edit_field(uint8_t*, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                uint16_t) {}
