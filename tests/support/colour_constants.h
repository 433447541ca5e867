// The thirty colour constants of the screen layer as one list, for tests
// that draw or check every one of them.
#pragma once

#include <cstdint>

#include "screen/scr.h"

// All thirty, in the order the screen layer declares them.
constexpr uint8_t COLOUR_CONSTANTS[30] = {
    BLACK_ON_BLACK,
    WHITE_ON_BLACK,
    BLACK_ON_GREY,
    BLUE_ON_GREY,
    RED_ON_GREY,
    GREY_ON_GREY,
    LBLUE_ON_GREY,
    YELLOW_ON_GREY,
    YELLOW_ON_BLUE,
    LCYAN_ON_BLUE,
    BLUE_ON_BLUE,
    WHITE_ON_CYAN,
    BLACK_ON_CYAN,
    BLUE_ON_CYAN,
    CYAN_ON_CYAN,
    BLACK_ON_GREEN,
    YELLOW_ON_GREEN,
    LBLUE_ON_GREEN,
    WHITE_ON_GREEN,
    WHITE_ON_MAGENTA,
    YELLOW_ON_MAGENTA,
    MAGENTA_ON_MAGENTA,
    WHITE_ON_RED,
    YELLOW_ON_RED,
    RED_ON_RED,
    YELLOW_ON_BLUE_BLINK,
    WHITE_ON_BLUE_BLINK,
    YELLOW_ON_MAGENTA_BLINK,
    YELLOW_ON_GREEN_BLINK,
    WHITE_ON_RED_BLINK,
};
