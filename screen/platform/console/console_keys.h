// The Windows console's keyboard: a key event as ReadConsoleInputW gives it
// (KEY_EVENT_RECORD) turned into the PC key codes the type-ahead holds, the
// same codes the terminal's decoder gives for the same key. A character key
// is one code (1 to 255); an extended key is two codes, 0 and its scan code.
//
// A pure table with no Windows header: the console device copies the
// record's fields into console_key_event, and the values below are the
// console's own (wincon.h and winuser.h spell them without the CONSOLE_
// prefix).
#pragma once

#include <cstdint>

// Most codes one key event gives.
constexpr int CONSOLE_KEY_OUT_MAX = 2;
// Scan code of a key the PC has no code for, as the terminal's decoder gives it.
constexpr uint8_t CONSOLE_UNKNOWN_SCAN = 0xFF;

// The fields of KEY_EVENT_RECORD the translation reads. A record whose
// wRepeatCount is n stands for n presses: the device puts the codes into
// the type-ahead n times.
struct console_key_event {
    bool key_down;          // bKeyDown
    uint16_t virtual_key;   // wVirtualKeyCode
    uint16_t scan_code;     // wVirtualScanCode
    uint16_t character;     // uChar.UnicodeChar: a UTF-16 unit, 0 when none
    uint32_t control_state; // dwControlKeyState
};

// dwControlKeyState bits.
constexpr uint32_t CONSOLE_RIGHT_ALT_PRESSED = 0x0001;
constexpr uint32_t CONSOLE_LEFT_ALT_PRESSED = 0x0002;
constexpr uint32_t CONSOLE_RIGHT_CTRL_PRESSED = 0x0004;
constexpr uint32_t CONSOLE_LEFT_CTRL_PRESSED = 0x0008;
constexpr uint32_t CONSOLE_SHIFT_PRESSED = 0x0010;
constexpr uint32_t CONSOLE_NUMLOCK_ON = 0x0020;
constexpr uint32_t CONSOLE_SCROLLLOCK_ON = 0x0040;
constexpr uint32_t CONSOLE_CAPSLOCK_ON = 0x0080;
constexpr uint32_t CONSOLE_ENHANCED_KEY = 0x0100;

// Virtual-key codes the table names (VK_ in winuser.h). Letters and digits
// are their upper-case ASCII codes.
constexpr uint16_t CONSOLE_VK_CANCEL = 0x03; // Ctrl+Break
constexpr uint16_t CONSOLE_VK_BACK = 0x08;
constexpr uint16_t CONSOLE_VK_TAB = 0x09;
constexpr uint16_t CONSOLE_VK_RETURN = 0x0D;
constexpr uint16_t CONSOLE_VK_SHIFT = 0x10;
constexpr uint16_t CONSOLE_VK_CONTROL = 0x11;
constexpr uint16_t CONSOLE_VK_MENU = 0x12; // Alt
constexpr uint16_t CONSOLE_VK_PAUSE = 0x13;
constexpr uint16_t CONSOLE_VK_CAPITAL = 0x14;
constexpr uint16_t CONSOLE_VK_ESCAPE = 0x1B;
constexpr uint16_t CONSOLE_VK_PRIOR = 0x21; // PgUp
constexpr uint16_t CONSOLE_VK_NEXT = 0x22;  // PgDn
constexpr uint16_t CONSOLE_VK_END = 0x23;
constexpr uint16_t CONSOLE_VK_HOME = 0x24;
constexpr uint16_t CONSOLE_VK_LEFT = 0x25;
constexpr uint16_t CONSOLE_VK_UP = 0x26;
constexpr uint16_t CONSOLE_VK_RIGHT = 0x27;
constexpr uint16_t CONSOLE_VK_DOWN = 0x28;
constexpr uint16_t CONSOLE_VK_SNAPSHOT = 0x2C; // Print Screen
constexpr uint16_t CONSOLE_VK_INSERT = 0x2D;
constexpr uint16_t CONSOLE_VK_DELETE = 0x2E;
constexpr uint16_t CONSOLE_VK_LWIN = 0x5B;
constexpr uint16_t CONSOLE_VK_RWIN = 0x5C;
constexpr uint16_t CONSOLE_VK_APPS = 0x5D;
constexpr uint16_t CONSOLE_VK_NUMPAD0 = 0x60;
constexpr uint16_t CONSOLE_VK_NUMPAD9 = 0x69;
constexpr uint16_t CONSOLE_VK_F1 = 0x70;
constexpr uint16_t CONSOLE_VK_F10 = 0x79;
constexpr uint16_t CONSOLE_VK_F11 = 0x7A;
constexpr uint16_t CONSOLE_VK_F12 = 0x7B;
constexpr uint16_t CONSOLE_VK_NUMLOCK = 0x90;
constexpr uint16_t CONSOLE_VK_SCROLL = 0x91;
constexpr uint16_t CONSOLE_VK_LSHIFT = 0xA0;   // to 0xA5, VK_RMENU: left and right
constexpr uint16_t CONSOLE_VK_RMENU = 0xA5;    // Shift, Ctrl and Alt
constexpr uint16_t CONSOLE_VK_OEM_PLUS = 0xBB; // the = + key
constexpr uint16_t CONSOLE_VK_OEM_MINUS = 0xBD;

// Writes the PC codes of one press to out and returns how many (0 to
// CONSOLE_KEY_OUT_MAX): none for a release, a modifier or lock key alone,
// or a character code page 437 does not have.
int console_key_to_pc(const console_key_event* event, uint8_t* out);
