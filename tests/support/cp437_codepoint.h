// The code point a code page 437 byte shows, read back from the program's
// own UTF-8 form of its glyph: what a Unicode terminal should show for it.
#pragma once

#include <cstdint>

#include "screen/platform/cp437.h"

inline uint32_t cp437_codepoint(uint8_t byte) {
    char utf8[4];
    int length = cp437_to_utf8(byte, utf8);
    auto unit = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(utf8[i])); };
    if (length == 1) return unit(0);
    if (length == 2) return (unit(0) & 0x1F) << 6 | (unit(1) & 0x3F);
    return (unit(0) & 0x0F) << 12 | (unit(1) & 0x3F) << 6 | (unit(2) & 0x3F);
}
