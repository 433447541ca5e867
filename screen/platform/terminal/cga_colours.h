// The CGA's sixteen colours in each form a terminal can be sent them, by PC
// colour number (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright).
//
// - ansi: the terminal's own 16 colours, 0-7 normal and 8-15 bright, in ANSI
//   order (red 1, blue 4; brown is yellow 3). What they look like is up to
//   the terminal's palette and its colour theme.
// - indexed: the nearest entry (by distance in RGB) of the 256-colour
//   palette's 6x6x6 cube (16-231, levels 00 5F 87 AF D7 FF) or its grey ramp
//   (232-255, 08 to EE in steps of 10). Themes seldom remap these, so the
//   colours look like a PC's on any terminal with 256 colours.
// - r, g, b: the exact colour, for truecolor terminals. Brown is the IBM 5153
//   monitor's AA5500, with its green halved.
#pragma once

#include <cstdint>

struct cga_colour {
    uint8_t ansi;
    uint8_t indexed;
    uint8_t r, g, b;
};

constexpr cga_colour CGA_COLOURS[16] = {
    {0, 16, 0x00, 0x00, 0x00},   // black
    {4, 19, 0x00, 0x00, 0xAA},   // blue
    {2, 34, 0x00, 0xAA, 0x00},   // green
    {6, 37, 0x00, 0xAA, 0xAA},   // cyan
    {1, 124, 0xAA, 0x00, 0x00},  // red
    {5, 127, 0xAA, 0x00, 0xAA},  // magenta
    {3, 130, 0xAA, 0x55, 0x00},  // brown
    {7, 248, 0xAA, 0xAA, 0xAA},  // light grey: grey ramp A8
    {8, 240, 0x55, 0x55, 0x55},  // dark grey: grey ramp 58
    {12, 63, 0x55, 0x55, 0xFF},  // light blue
    {10, 83, 0x55, 0xFF, 0x55},  // light green
    {14, 87, 0x55, 0xFF, 0xFF},  // light cyan
    {9, 203, 0xFF, 0x55, 0x55},  // light red
    {13, 207, 0xFF, 0x55, 0xFF}, // light magenta
    {11, 227, 0xFF, 0xFF, 0x55}, // yellow
    {15, 231, 0xFF, 0xFF, 0xFF}, // white
};
