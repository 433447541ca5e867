// Code page 437, the PC's character set, and its Unicode forms: the glyph
// each of the 256 bytes shows, and the way back from a typed character to its
// byte.
#pragma once

#include <cstdint>

// The byte 0x7F to 0xFF that shows this code point, or 0 when there is none.
uint8_t cp437_from_codepoint(uint32_t codepoint);

// The Unicode code point of the byte's glyph, always in the Basic
// Multilingual Plane: one UTF-16 unit.
uint16_t cp437_to_codepoint(uint8_t byte);

// Writes the UTF-8 form of the byte's glyph (1 to 3 bytes) and returns its length.
int cp437_to_utf8(uint8_t byte, char* out);
