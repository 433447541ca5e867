// The console key table's own copies of the console's values are the
// values Windows's headers give: a wrong one would read every record of
// that key wrongly, and only a Windows build can tell.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "screen/platform/console/console_keys.h"

namespace {

// One row sets a key table constant beside the Windows macro of the same name, so a single loop
// can compare a whole table.
struct named_value {
    const char* name;
    uint32_t ours;
    uint32_t windows;
};

// The # and ## operators take the argument unexpanded, while the bare name expands to the header's
// value: VK_TAB becomes "VK_TAB", CONSOLE_VK_TAB and 0x09. A name without its CONSOLE_ copy does
// not compile.
#define SAME_AS_WINDOWS(name)                                                                      \
    { #name, CONSOLE_##name, name }

// Only constants with a row here are compared, so a new control state bit needs its own row.
const named_value CONTROL_STATE_BITS[] = {
    SAME_AS_WINDOWS(RIGHT_ALT_PRESSED),  SAME_AS_WINDOWS(LEFT_ALT_PRESSED),
    SAME_AS_WINDOWS(RIGHT_CTRL_PRESSED), SAME_AS_WINDOWS(LEFT_CTRL_PRESSED),
    SAME_AS_WINDOWS(SHIFT_PRESSED),      SAME_AS_WINDOWS(NUMLOCK_ON),
    SAME_AS_WINDOWS(SCROLLLOCK_ON),      SAME_AS_WINDOWS(CAPSLOCK_ON),
    SAME_AS_WINDOWS(ENHANCED_KEY),
};

// The numpad digits and F1 to F10 are checked at their ends only; Windows numbers both runs
// without gaps, 0x60 to 0x69 and 0x70 to 0x79.
const named_value VIRTUAL_KEYS[] = {
    SAME_AS_WINDOWS(VK_CANCEL),   SAME_AS_WINDOWS(VK_BACK),     SAME_AS_WINDOWS(VK_TAB),
    SAME_AS_WINDOWS(VK_RETURN),   SAME_AS_WINDOWS(VK_SHIFT),    SAME_AS_WINDOWS(VK_CONTROL),
    SAME_AS_WINDOWS(VK_MENU),     SAME_AS_WINDOWS(VK_PAUSE),    SAME_AS_WINDOWS(VK_CAPITAL),
    SAME_AS_WINDOWS(VK_ESCAPE),   SAME_AS_WINDOWS(VK_PRIOR),    SAME_AS_WINDOWS(VK_NEXT),
    SAME_AS_WINDOWS(VK_END),      SAME_AS_WINDOWS(VK_HOME),     SAME_AS_WINDOWS(VK_LEFT),
    SAME_AS_WINDOWS(VK_UP),       SAME_AS_WINDOWS(VK_RIGHT),    SAME_AS_WINDOWS(VK_DOWN),
    SAME_AS_WINDOWS(VK_SNAPSHOT), SAME_AS_WINDOWS(VK_INSERT),   SAME_AS_WINDOWS(VK_DELETE),
    SAME_AS_WINDOWS(VK_LWIN),     SAME_AS_WINDOWS(VK_RWIN),     SAME_AS_WINDOWS(VK_APPS),
    SAME_AS_WINDOWS(VK_NUMPAD0),  SAME_AS_WINDOWS(VK_NUMPAD9),  SAME_AS_WINDOWS(VK_F1),
    SAME_AS_WINDOWS(VK_F10),      SAME_AS_WINDOWS(VK_F11),      SAME_AS_WINDOWS(VK_F12),
    SAME_AS_WINDOWS(VK_NUMLOCK),  SAME_AS_WINDOWS(VK_SCROLL),   SAME_AS_WINDOWS(VK_LSHIFT),
    SAME_AS_WINDOWS(VK_RMENU),    SAME_AS_WINDOWS(VK_OEM_PLUS), SAME_AS_WINDOWS(VK_OEM_MINUS),
};

TEST(ConsoleKeyValues, ControlStateBitsAreWindowsOwn) {
    // EXPECT lets the loop go on past a mismatch, and the name tells which row failed.
    for (const named_value& v : CONTROL_STATE_BITS) EXPECT_EQ(v.ours, v.windows) << v.name;
}

TEST(ConsoleKeyValues, VirtualKeysAreWindowsOwn) {
    for (const named_value& v : VIRTUAL_KEYS) EXPECT_EQ(v.ours, v.windows) << v.name;
}

// The record's fields fit the table's event without loss.
TEST(ConsoleKeyValues, KeyEventFieldsFit) {
    KEY_EVENT_RECORD record{};
    console_key_event event{};
    // sizeof compares widths alone, so the zeroed values play no part and a difference in
    // signedness would pass.
    EXPECT_EQ(sizeof event.virtual_key, sizeof record.wVirtualKeyCode);
    EXPECT_EQ(sizeof event.scan_code, sizeof record.wVirtualScanCode);
    // uChar is a union; its UnicodeChar member is two bytes wide, AsciiChar just one.
    EXPECT_EQ(sizeof event.character, sizeof record.uChar.UnicodeChar);
    EXPECT_EQ(sizeof event.control_state, sizeof record.dwControlKeyState);
}

} // namespace
