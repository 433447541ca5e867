// The Windows console's key events as PC key codes.
//
// The keys the PC gives extended codes for are named by their virtual key,
// and take their code from the modifiers the way the BIOS does: Alt first,
// then Ctrl, then Shift. The codes are the terminal decoder's, key for key
// (the enhanced keyboard's for the grey keys, F11, F12 and Tab), and a test
// holds the two tables to each other.
//
// What the console gives, and the choices made:
// - Esc, Enter, Tab and Backspace are read by their virtual key, not their
//   character: wine gives Esc with no character at all.
// - Alt+letter and Alt+digit give the PC's Alt scan code of the key's
//   letter or digit, as the terminal does for ESC and the letter; Alt+other
//   printable keys by their character (- = and the enhanced keyboard's
//   [ ] ; ' ` \ , . /), with Ctrl or without it: the BIOS looks at Alt
//   first. Alt with the keypad's digits is Alt+number typing:
//   the console gives the character when Alt is let go, and so does this.
// - Right Alt with Left Ctrl is AltGr on many layouts: a printable
//   character typed with both is that character, not a Ctrl+Alt key.
// - Ctrl+letter gives its control code even where the console gives no
//   character; Ctrl+Enter gives 0x0A as on the PC (the console, unlike a
//   terminal, tells it from Enter). Ctrl+Break gives 0x03, which a checked
//   read takes as Ctrl-C, as DOS did.
// - A key with neither a PC code nor a character gives 0 and
//   CONSOLE_UNKNOWN_SCAN, as an unknown sequence does on the terminal; wine
//   gives Home and End typed through tmux that way (virtual key 0 and scan
//   code 0). A virtual key of 0 with a known scan code is read by the scan
//   code, which on the console is the PC's own for these keys.
// - Shift, Ctrl, Alt, the Windows keys, the locks, Pause and Print Screen
//   give nothing by themselves, as on the PC.
#include "screen/platform/console/console_keys.h"

#include "screen/platform/cp437.h"

namespace {

constexpr uint32_t ALT_PRESSED = CONSOLE_RIGHT_ALT_PRESSED | CONSOLE_LEFT_ALT_PRESSED;
constexpr uint32_t CTRL_PRESSED = CONSOLE_RIGHT_CTRL_PRESSED | CONSOLE_LEFT_CTRL_PRESSED;

// A PC code: a character (below 0x100) or an extended key.
constexpr uint16_t EXTENDED = 0x100;
constexpr uint16_t extended(uint8_t scan) {
    return static_cast<uint16_t>(EXTENDED | scan);
}

struct console_key {
    uint16_t virtual_key;
    uint8_t scan; // the console's scan code, for a record without a virtual key; 0: none
    uint16_t plain, shift, ctrl, alt;
};

constexpr uint8_t CTRL_C = 0x03;

constexpr console_key KEYS[] = {
    {CONSOLE_VK_UP, 0x48, extended(0x48), extended(0x48), extended(0x8D), extended(0x98)},
    {CONSOLE_VK_DOWN, 0x50, extended(0x50), extended(0x50), extended(0x91), extended(0xA0)},
    {CONSOLE_VK_RIGHT, 0x4D, extended(0x4D), extended(0x4D), extended(0x74), extended(0x9D)},
    {CONSOLE_VK_LEFT, 0x4B, extended(0x4B), extended(0x4B), extended(0x73), extended(0x9B)},
    {CONSOLE_VK_HOME, 0x47, extended(0x47), extended(0x47), extended(0x77), extended(0x97)},
    {CONSOLE_VK_END, 0x4F, extended(0x4F), extended(0x4F), extended(0x75), extended(0x9F)},
    {CONSOLE_VK_INSERT, 0x52, extended(0x52), extended(0x52), extended(0x92), extended(0xA2)},
    {CONSOLE_VK_DELETE, 0x53, extended(0x53), extended(0x53), extended(0x93), extended(0xA3)},
    {CONSOLE_VK_PRIOR, 0x49, extended(0x49), extended(0x49), extended(0x84), extended(0x99)},
    {CONSOLE_VK_NEXT, 0x51, extended(0x51), extended(0x51), extended(0x76), extended(0xA1)},
    {CONSOLE_VK_F1 + 0, 0x3B, extended(0x3B), extended(0x54), extended(0x5E), extended(0x68)},
    {CONSOLE_VK_F1 + 1, 0x3C, extended(0x3C), extended(0x55), extended(0x5F), extended(0x69)},
    {CONSOLE_VK_F1 + 2, 0x3D, extended(0x3D), extended(0x56), extended(0x60), extended(0x6A)},
    {CONSOLE_VK_F1 + 3, 0x3E, extended(0x3E), extended(0x57), extended(0x61), extended(0x6B)},
    {CONSOLE_VK_F1 + 4, 0x3F, extended(0x3F), extended(0x58), extended(0x62), extended(0x6C)},
    {CONSOLE_VK_F1 + 5, 0x40, extended(0x40), extended(0x59), extended(0x63), extended(0x6D)},
    {CONSOLE_VK_F1 + 6, 0x41, extended(0x41), extended(0x5A), extended(0x64), extended(0x6E)},
    {CONSOLE_VK_F1 + 7, 0x42, extended(0x42), extended(0x5B), extended(0x65), extended(0x6F)},
    {CONSOLE_VK_F1 + 8, 0x43, extended(0x43), extended(0x5C), extended(0x66), extended(0x70)},
    {CONSOLE_VK_F10, 0x44, extended(0x44), extended(0x5D), extended(0x67), extended(0x71)},
    {CONSOLE_VK_F11, 0x57, extended(0x85), extended(0x87), extended(0x89), extended(0x8B)},
    {CONSOLE_VK_F12, 0x58, extended(0x86), extended(0x88), extended(0x8A), extended(0x8C)},
    {CONSOLE_VK_TAB, 0x0F, 0x09, extended(0x0F), extended(0x94), extended(0xA5)},
    {CONSOLE_VK_RETURN, 0x1C, 0x0D, 0x0D, 0x0A, extended(0x1C)},
    {CONSOLE_VK_ESCAPE, 0x01, 0x1B, 0x1B, 0x1B, extended(0x01)},
    {CONSOLE_VK_BACK, 0x0E, 0x08, 0x08, 0x7F, extended(0x0E)},
    {CONSOLE_VK_CANCEL, 0, CTRL_C, CTRL_C, CTRL_C, CTRL_C},
};

const console_key* key_named(const console_key_event* e) {
    for (const console_key& k : KEYS) {
        if (e->virtual_key != 0 ? k.virtual_key == e->virtual_key
                                : e->scan_code != 0 && k.scan == e->scan_code)
            return &k;
    }
    return nullptr;
}

bool is_lone_modifier(uint16_t vk) {
    switch (vk) {
    case CONSOLE_VK_SHIFT:
    case CONSOLE_VK_CONTROL:
    case CONSOLE_VK_MENU:
    case CONSOLE_VK_PAUSE:
    case CONSOLE_VK_CAPITAL:
    case CONSOLE_VK_SNAPSHOT:
    case CONSOLE_VK_LWIN:
    case CONSOLE_VK_RWIN:
    case CONSOLE_VK_APPS:
    case CONSOLE_VK_NUMLOCK:
    case CONSOLE_VK_SCROLL: return true;
    default: return vk >= CONSOLE_VK_LSHIFT && vk <= CONSOLE_VK_RMENU;
    }
}

int put(uint16_t code, uint8_t* out) {
    if (code & EXTENDED) {
        out[0] = 0;
        out[1] = static_cast<uint8_t>(code);
        return 2;
    }
    out[0] = static_cast<uint8_t>(code);
    return 1;
}

bool printable(uint16_t c) {
    return (c >= 0x20 && c <= 0x7E) || c >= 0x80;
}

// The code page 437 byte of a typed character, 0 when it has none.
uint8_t character_byte(uint16_t c) {
    if (c < 0x80) return static_cast<uint8_t>(c);
    return cp437_from_codepoint(c);
}

// The Alt scan code of a letter, digit or punctuation key on the PC's US
// keyboard, CONSOLE_UNKNOWN_SCAN for any other.
uint8_t alt_scan(uint16_t c) {
    static constexpr const char* LETTER_ROWS[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static constexpr uint8_t ROW_FIRST_SCAN[] = {0x10, 0x1E, 0x2C};
    uint16_t upper = (c >= 'a' && c <= 'z') ? static_cast<uint16_t>(c - 0x20) : c;
    for (int row = 0; row < 3; ++row)
        for (int i = 0; LETTER_ROWS[row][i]; ++i)
            if (LETTER_ROWS[row][i] == upper) return static_cast<uint8_t>(ROW_FIRST_SCAN[row] + i);
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
    switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    default: return CONSOLE_UNKNOWN_SCAN;
    }
}

bool is_letter_or_digit_key(uint16_t vk) {
    return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
}

int alt_key(const console_key_event* e, uint8_t* out) {
    uint16_t vk = e->virtual_key;
    if (vk >= CONSOLE_VK_NUMPAD0 && vk <= CONSOLE_VK_NUMPAD9) return 0; // Alt+number typing
    if (is_letter_or_digit_key(vk)) return put(extended(alt_scan(vk)), out);
    if (vk == CONSOLE_VK_OEM_MINUS) return put(extended(alt_scan('-')), out);
    if (vk == CONSOLE_VK_OEM_PLUS) return put(extended(alt_scan('=')), out);
    return put(extended(alt_scan(e->character)), out);
}

int ctrl_key(const console_key_event* e, uint8_t* out) {
    uint16_t c = e->character;
    if ((c >= 0x01 && c < 0x20) || c == 0x7F) return put(c, out);
    if (e->virtual_key >= 'A' && e->virtual_key <= 'Z')
        return put(static_cast<uint16_t>(e->virtual_key & 0x1F), out);
    return put(extended(CONSOLE_UNKNOWN_SCAN), out);
}

int character_key(uint16_t c, uint8_t* out) {
    if (c == 0) return put(extended(CONSOLE_UNKNOWN_SCAN), out);
    uint8_t byte = character_byte(c);
    return byte ? put(byte, out) : 0;
}

} // namespace

int console_key_to_pc(const console_key_event* e, uint8_t* out) {
    if (!e->key_down) {
        // The character typed as Alt and keypad digits comes as Alt is let go.
        if (e->virtual_key == CONSOLE_VK_MENU && e->character != 0)
            return character_key(e->character, out);
        return 0;
    }
    if (is_lone_modifier(e->virtual_key)) return 0;
    bool alt = e->control_state & ALT_PRESSED;
    bool ctrl = e->control_state & CTRL_PRESSED;
    bool shift = e->control_state & CONSOLE_SHIFT_PRESSED;
    if (alt && ctrl && printable(e->character)) return character_key(e->character, out);
    if (const console_key* k = key_named(e)) {
        if (alt) return put(k->alt, out);
        if (ctrl) return put(k->ctrl, out);
        return put(shift ? k->shift : k->plain, out);
    }
    if (alt) return alt_key(e, out);
    if (ctrl) return ctrl_key(e, out);
    return character_key(e->character, out);
}
