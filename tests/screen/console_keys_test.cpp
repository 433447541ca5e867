// The Windows console's key events as PC codes: the records as the console
// (and wine) gives them for real key presses, and the same keys held to the
// codes the terminal's decoder gives, so the program sees one keyboard
// whichever device it runs on.
#include "screen/platform/console/console_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "screen/platform/terminal/key_decoder.h"

namespace {

constexpr uint32_t ALT = CONSOLE_LEFT_ALT_PRESSED;
constexpr uint32_t CTRL = CONSOLE_LEFT_CTRL_PRESSED;
constexpr uint32_t SHIFT = CONSOLE_SHIFT_PRESSED;
constexpr uint32_t ALTGR = CONSOLE_RIGHT_ALT_PRESSED | CONSOLE_LEFT_CTRL_PRESSED;

std::vector<uint8_t> pc_codes(const console_key_event& event) {
    uint8_t out[CONSOLE_KEY_OUT_MAX + 8];
    int count = console_key_to_pc(&event, out);
    return std::vector<uint8_t>(out, out + count);
}

std::string hex(const std::vector<uint8_t>& codes) {
    std::string text;
    char byte[8];
    for (uint8_t c : codes) {
        std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", c);
        text += byte;
    }
    return "[" + text + "]";
}

console_key_event press(uint16_t vk, uint16_t scan, uint16_t character, uint32_t state = 0) {
    return console_key_event{true, vk, scan, character, state};
}

struct key_case {
    const char* name;
    console_key_event event;
    std::vector<uint8_t> codes;
};

void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleKeys : public ::testing::TestWithParam<key_case> {};

TEST_P(ConsoleKeys, GiveThePcCodes) {
    const key_case& c = GetParam();
    EXPECT_EQ(hex(pc_codes(c.event)), hex(c.codes)) << c.name;
}

// Virtual key, scan code and character as the console gives them; the
// records marked wine were read from wine 8 in tmux.
const key_case KEY_CASES[] = {
    {"Up", press(CONSOLE_VK_UP, 0x48, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x48}},
    {"Down", press(CONSOLE_VK_DOWN, 0x50, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x50}},
    {"Left", press(CONSOLE_VK_LEFT, 0x4B, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x4B}},
    {"Right", press(CONSOLE_VK_RIGHT, 0x4D, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x4D}},
    {"Home", press(CONSOLE_VK_HOME, 0x47, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x47}},
    {"End", press(CONSOLE_VK_END, 0x4F, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x4F}},
    {"Insert", press(CONSOLE_VK_INSERT, 0x52, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x52}},
    {"Delete", press(CONSOLE_VK_DELETE, 0x53, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x53}},
    {"PgUp", press(CONSOLE_VK_PRIOR, 0x49, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x49}},
    {"PgDn", press(CONSOLE_VK_NEXT, 0x51, 0, CONSOLE_ENHANCED_KEY), {0x00, 0x51}},
    // The keypad's keys with Num Lock off: the same keys, not enhanced.
    {"KeypadUp", press(CONSOLE_VK_UP, 0x48, 0), {0x00, 0x48}},
    {"KeypadEnd", press(CONSOLE_VK_END, 0x4F, 0), {0x00, 0x4F}},
    // With Num Lock on they are digits.
    {"KeypadDigit", press(CONSOLE_VK_NUMPAD0 + 8, 0x48, '8', CONSOLE_NUMLOCK_ON), {'8'}},
    {"F1", press(CONSOLE_VK_F1, 0x3B, 0), {0x00, 0x3B}},
    {"F10", press(CONSOLE_VK_F10, 0x44, 0), {0x00, 0x44}},
    {"F11", press(CONSOLE_VK_F11, 0x57, 0), {0x00, 0x85}},
    {"F12", press(CONSOLE_VK_F12, 0x58, 0), {0x00, 0x86}},
    {"ShiftF1", press(CONSOLE_VK_F1, 0x3B, 0, SHIFT), {0x00, 0x54}},
    {"CtrlF1", press(CONSOLE_VK_F1, 0x3B, 0, CTRL), {0x00, 0x5E}},
    {"AltF1", press(CONSOLE_VK_F1, 0x3B, 0, ALT), {0x00, 0x68}},
    {"CtrlLeft", press(CONSOLE_VK_LEFT, 0x4B, 0, CTRL | CONSOLE_ENHANCED_KEY), {0x00, 0x73}},
    {"CtrlHome", press(CONSOLE_VK_HOME, 0x47, 0, CTRL | CONSOLE_ENHANCED_KEY), {0x00, 0x77}},
    {"ShiftUpIsUp", press(CONSOLE_VK_UP, 0x48, 0, SHIFT | CONSOLE_ENHANCED_KEY), {0x00, 0x48}},
    {"Enter", press(CONSOLE_VK_RETURN, 0x1C, 0x0D), {0x0D}},
    {"KeypadEnter", press(CONSOLE_VK_RETURN, 0x1C, 0x0D, CONSOLE_ENHANCED_KEY), {0x0D}},
    {"CtrlEnter", press(CONSOLE_VK_RETURN, 0x1C, 0x0A, CTRL), {0x0A}},
    {"AltEnter", press(CONSOLE_VK_RETURN, 0x1C, 0x0D, ALT), {0x00, 0x1C}},
    {"Esc", press(CONSOLE_VK_ESCAPE, 0x01, 0x1B), {0x1B}},
    {"EscWithoutCharacterWine", press(CONSOLE_VK_ESCAPE, 0x01, 0), {0x1B}},
    {"AltEsc", press(CONSOLE_VK_ESCAPE, 0x01, 0x1B, ALT), {0x00, 0x01}},
    {"Tab", press(CONSOLE_VK_TAB, 0x0F, 0x09), {0x09}},
    {"ShiftTab", press(CONSOLE_VK_TAB, 0x0F, 0x09, SHIFT), {0x00, 0x0F}},
    {"Backspace", press(CONSOLE_VK_BACK, 0x0E, 0x08), {0x08}},
    {"CtrlBackspace", press(CONSOLE_VK_BACK, 0x0E, 0x7F, CTRL), {0x7F}},
    {"AltBackspaceWine", press(CONSOLE_VK_BACK, 0x0E, 0x7F, ALT | CTRL), {0x00, 0x0E}},
    {"CtrlC", press('C', 0x2E, 0x03, CTRL), {0x03}},
    {"CtrlCWithoutCharacter", press('C', 0x2E, 0, CONSOLE_RIGHT_CTRL_PRESSED), {0x03}},
    {"CtrlBreak", press(CONSOLE_VK_CANCEL, 0x46, 0, CTRL | CONSOLE_ENHANCED_KEY), {0x03}},
    {"CtrlA", press('A', 0x1E, 0x01, CTRL), {0x01}},
    {"CtrlShiftZ", press('Z', 0x2C, 0x1A, CTRL | SHIFT), {0x1A}},
    {"CtrlOpenBracket", press(0xDB, 0x1A, 0x1B, CTRL), {0x1B}},
    {"CtrlDigitHasNoCode", press('5', 0x06, 0, CTRL), {0x00, CONSOLE_UNKNOWN_SCAN}},
    {"AltX", press('X', 0x2D, 'x', ALT), {0x00, 0x2D}},
    {"AltShiftX", press('X', 0x2D, 'X', ALT | SHIFT), {0x00, 0x2D}},
    {"RightAltQ", press('Q', 0x10, 'q', CONSOLE_RIGHT_ALT_PRESSED), {0x00, 0x10}},
    {"AltM", press('M', 0x32, 'm', ALT), {0x00, 0x32}},
    {"Alt1", press('1', 0x02, '1', ALT), {0x00, 0x78}},
    {"Alt0", press('0', 0x0B, '0', ALT), {0x00, 0x81}},
    {"AltMinus", press(CONSOLE_VK_OEM_MINUS, 0x0C, '-', ALT), {0x00, 0x82}},
    {"AltEquals", press(CONSOLE_VK_OEM_PLUS, 0x0D, '=', ALT), {0x00, 0x83}},
    {"AltComma", press(0xBC, 0x33, ',', ALT), {0x00, 0x33}},
    {"AltCtrlLetterIsTheAltKey", press('X', 0x2D, 0, ALT | CTRL), {0x00, 0x2D}},
    {"AltAccentedHasNoCode", press(0, 0, 0x00E9, ALT), {0x00, CONSOLE_UNKNOWN_SCAN}},
    // AltGr on a German keyboard: Right Alt with Left Ctrl gives '@' and '\'.
    {"AltGrAt", press('Q', 0x10, '@', ALTGR), {'@'}},
    {"AltGrBackslash", press(0xDB, 0x0C, '\\', ALTGR), {'\\'}},
    {"AltGrOnAnArrowIsAlt", press(CONSOLE_VK_UP, 0x48, 0, ALTGR), {0x00, 0x98}},
    {"Letter", press('A', 0x1E, 'a'), {'a'}},
    {"ShiftLetter", press('A', 0x1E, 'A', SHIFT), {'A'}},
    {"CapsLockLetter", press('A', 0x1E, 'A', CONSOLE_CAPSLOCK_ON), {'A'}},
    {"Space", press(' ', 0x39, ' '), {' '}},
    {"Digit", press('7', 0x08, '7'), {'7'}},
    // Characters beyond ASCII go in as their code page 437 byte; wine gives
    // a character typed through tmux with no virtual key or scan code.
    {"AccentedWine", press(0, 0, 0x00E9), {0x82}},
    {"UmlautWine", press(0, 0, 0x00FC), {0x81}},
    {"BoxDrawing", press(0, 0, 0x2551), {0xBA}},
    {"NotInTheCodePage", press(0, 0, 0x20AC), {}},
    {"LoneSurrogate", press(0, 0, 0xD83D), {}},
    // A key wine could not name: Home and End typed through tmux.
    {"NoVirtualKeyNoScanWine", press(0, 0, 0), {0x00, CONSOLE_UNKNOWN_SCAN}},
    // A record with no virtual key but a known scan code is read by the scan.
    {"NoVirtualKeyHomeScan", press(0, 0x47, 0), {0x00, 0x47}},
    {"NoVirtualKeyF11Scan", press(0, 0x57, 0, SHIFT), {0x00, 0x87}},
    {"UnknownKeyF13", press(0x7C, 0x64, 0), {0x00, CONSOLE_UNKNOWN_SCAN}},
    // Keys that give nothing by themselves.
    {"Shift", press(CONSOLE_VK_SHIFT, 0x2A, 0, SHIFT), {}},
    {"Ctrl", press(CONSOLE_VK_CONTROL, 0x1D, 0, CTRL), {}},
    {"Alt", press(CONSOLE_VK_MENU, 0x38, 0, ALT), {}},
    {"RightShift", press(0xA1, 0x36, 0, SHIFT), {}},
    {"CapsLock", press(CONSOLE_VK_CAPITAL, 0x3A, 0, CONSOLE_CAPSLOCK_ON), {}},
    {"NumLock", press(CONSOLE_VK_NUMLOCK, 0x45, 0, CONSOLE_NUMLOCK_ON), {}},
    {"ScrollLock", press(CONSOLE_VK_SCROLL, 0x46, 0, CONSOLE_SCROLLLOCK_ON), {}},
    {"Windows", press(CONSOLE_VK_LWIN, 0x5B, 0, CONSOLE_ENHANCED_KEY), {}},
    {"Pause", press(CONSOLE_VK_PAUSE, 0x45, 0), {}},
    {"PrintScreen", press(CONSOLE_VK_SNAPSHOT, 0x37, 0, CONSOLE_ENHANCED_KEY), {}},
    // Alt and keypad digits type a character: nothing while Alt is down,
    // the character when it is let go.
    {"AltKeypadDigit", press(CONSOLE_VK_NUMPAD0 + 1, 0x4F, 0, ALT | CONSOLE_NUMLOCK_ON), {}},
    {"AltReleasedWithCharacter",
     console_key_event{false, CONSOLE_VK_MENU, 0x38, 0x00E9, CONSOLE_NUMLOCK_ON},
     {0x82}},
    {"AltReleasedAlone", console_key_event{false, CONSOLE_VK_MENU, 0x38, 0, 0}, {}},
    {"ReleaseOfALetter", console_key_event{false, 'A', 0x1E, 'a', 0}, {}},
    {"ReleaseOfUp", console_key_event{false, CONSOLE_VK_UP, 0x48, 0, 0}, {}},
};

INSTANTIATE_TEST_SUITE_P(Records, ConsoleKeys, ::testing::ValuesIn(KEY_CASES),
                         [](const ::testing::TestParamInfo<key_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

// --- The same keys as the terminal gives them ---------------------------------

std::vector<uint8_t> decoded(const std::string& bytes) {
    key_decoder d;
    decoder_reset(&d);
    std::vector<uint8_t> codes;
    uint8_t out[KEY_OUT_MAX];
    for (char byte : bytes) {
        int count = decoder_feed(&d, static_cast<uint8_t>(byte), out);
        codes.insert(codes.end(), out, out + count);
    }
    if (decoder_wait_ms(&d) >= 0) {
        int count = decoder_timeout(&d, out);
        codes.insert(codes.end(), out, out + count);
    }
    return codes;
}

struct modifier_set {
    const char* name;
    uint32_t state; // the console's control key state
    int xterm;      // xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4
};

constexpr modifier_set MODIFIER_SETS[] = {
    {"", 0, 1},
    {"Shift+", SHIFT, 2},
    {"Alt+", ALT, 3},
    {"Shift+Alt+", SHIFT | ALT, 4},
    {"Ctrl+", CTRL, 5},
    {"Shift+Ctrl+", SHIFT | CTRL, 6},
    {"Ctrl+Alt+", CTRL | ALT, 7},
    {"Shift+Ctrl+Alt+", SHIFT | CTRL | ALT, 8},
};

// A key the PC gives its own codes for, with the sequence xterm (or kitty,
// for the keys that are control bytes) sends for it with a modifier; %d is
// the modifier parameter.
struct terminal_key {
    const char* name;
    uint16_t virtual_key;
    uint16_t scan;
    uint16_t character; // as the console gives it unmodified
    const char* sequence;
};

constexpr terminal_key TERMINAL_KEYS[] = {
    {"Up", CONSOLE_VK_UP, 0x48, 0, "\x1b[1;%dA"},
    {"Down", CONSOLE_VK_DOWN, 0x50, 0, "\x1b[1;%dB"},
    {"Right", CONSOLE_VK_RIGHT, 0x4D, 0, "\x1b[1;%dC"},
    {"Left", CONSOLE_VK_LEFT, 0x4B, 0, "\x1b[1;%dD"},
    {"Home", CONSOLE_VK_HOME, 0x47, 0, "\x1b[1;%dH"},
    {"End", CONSOLE_VK_END, 0x4F, 0, "\x1b[1;%dF"},
    {"Insert", CONSOLE_VK_INSERT, 0x52, 0, "\x1b[2;%d~"},
    {"Delete", CONSOLE_VK_DELETE, 0x53, 0, "\x1b[3;%d~"},
    {"PgUp", CONSOLE_VK_PRIOR, 0x49, 0, "\x1b[5;%d~"},
    {"PgDn", CONSOLE_VK_NEXT, 0x51, 0, "\x1b[6;%d~"},
    {"F1", CONSOLE_VK_F1, 0x3B, 0, "\x1b[1;%dP"},
    {"F2", CONSOLE_VK_F1 + 1, 0x3C, 0, "\x1b[1;%dQ"},
    {"F3", CONSOLE_VK_F1 + 2, 0x3D, 0, "\x1b[13;%d~"},
    {"F4", CONSOLE_VK_F1 + 3, 0x3E, 0, "\x1b[1;%dS"},
    {"F5", CONSOLE_VK_F1 + 4, 0x3F, 0, "\x1b[15;%d~"},
    {"F6", CONSOLE_VK_F1 + 5, 0x40, 0, "\x1b[17;%d~"},
    {"F7", CONSOLE_VK_F1 + 6, 0x41, 0, "\x1b[18;%d~"},
    {"F8", CONSOLE_VK_F1 + 7, 0x42, 0, "\x1b[19;%d~"},
    {"F9", CONSOLE_VK_F1 + 8, 0x43, 0, "\x1b[20;%d~"},
    {"F10", CONSOLE_VK_F10, 0x44, 0, "\x1b[21;%d~"},
    {"F11", CONSOLE_VK_F11, 0x57, 0, "\x1b[23;%d~"},
    {"F12", CONSOLE_VK_F12, 0x58, 0, "\x1b[24;%d~"},
    {"Tab", CONSOLE_VK_TAB, 0x0F, 0x09, "\x1b[9;%du"},
    {"Enter", CONSOLE_VK_RETURN, 0x1C, 0x0D, "\x1b[13;%du"},
    {"Esc", CONSOLE_VK_ESCAPE, 0x01, 0x1B, "\x1b[27;%du"},
    {"Backspace", CONSOLE_VK_BACK, 0x0E, 0x08, "\x1b[127;%du"},
};

TEST(ConsoleKeysAsOnTheTerminal, NamedKeysWithEveryModifierSet) {
    for (const terminal_key& key : TERMINAL_KEYS) {
        for (const modifier_set& mods : MODIFIER_SETS) {
            char sequence[32];
            std::snprintf(sequence, sizeof sequence, key.sequence, mods.xterm);
            console_key_event event = press(key.virtual_key, key.scan, key.character, mods.state);
            EXPECT_EQ(hex(pc_codes(event)), hex(decoded(sequence))) << mods.name << key.name;
        }
    }
}

// Alt with a letter, digit or punctuation key: ESC and the character on the
// terminal. The console gives the unshifted character with the key's
// virtual key.
TEST(ConsoleKeysAsOnTheTerminal, AltWithEveryLetterDigitAndPunctuationKey) {
    struct alt_key {
        uint16_t virtual_key;
        char character;
    };
    std::vector<alt_key> keys;
    for (char c = 'a'; c <= 'z'; ++c) keys.push_back({static_cast<uint16_t>(c - 0x20), c});
    for (char c = '0'; c <= '9'; ++c) keys.push_back({static_cast<uint16_t>(c), c});
    // VK_OEM_MINUS, VK_OEM_PLUS, VK_OEM_4, VK_OEM_6, VK_OEM_1, VK_OEM_7,
    // VK_OEM_3, VK_OEM_5, VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2 on a US keyboard.
    const alt_key punctuation[] = {{0xBD, '-'}, {0xBB, '='},  {0xDB, '['}, {0xDD, ']'},
                                   {0xBA, ';'}, {0xDE, '\''}, {0xC0, '`'}, {0xDC, '\\'},
                                   {0xBC, ','}, {0xBE, '.'},  {0xBF, '/'}};
    keys.insert(keys.end(), std::begin(punctuation), std::end(punctuation));
    for (const alt_key& key : keys) {
        console_key_event event = press(key.virtual_key, 0, key.character, ALT);
        EXPECT_EQ(hex(pc_codes(event)), hex(decoded(std::string("\x1b") + key.character)))
            << "Alt+" << key.character;
    }
}

// --- What no key may give ---------------------------------------------------------

// Every virtual key with every modifier set, with no character and with the
// characters a console may put in the record.
std::vector<console_key_event> every_press() {
    const uint16_t characters[] = {0, 0x03, 0x0A, 0x0D, 0x1B, ' ', 'a', 0x7F, 0x00E9, 0x20AC};
    std::vector<console_key_event> events;
    for (int vk = 0; vk <= 0xFF; ++vk)
        for (const modifier_set& mods : MODIFIER_SETS)
            for (uint16_t c : characters)
                events.push_back(press(static_cast<uint16_t>(vk), 0, c, mods.state));
    return events;
}

// A 0 not followed by its scan code would take the next key in the
// type-ahead for the scan code of an extended key.
TEST(ConsoleKeysNever, GiveAZeroWithoutItsScanCode) {
    for (const console_key_event& event : every_press()) {
        std::vector<uint8_t> codes = pc_codes(event);
        ASSERT_LE(codes.size(), static_cast<size_t>(CONSOLE_KEY_OUT_MAX));
        bool extended = !codes.empty() && codes[0] == 0;
        EXPECT_EQ(codes.size() == 2, extended)
            << "virtual key " << event.virtual_key << " character " << event.character << " state "
            << event.control_state << ": " << hex(codes);
    }
}

// The Ctrl-C code ends the program at a checked read: only Ctrl+C,
// Ctrl+Break and a record that carries the character 0x03 give it.
TEST(ConsoleKeysNever, GiveTheCtrlCCodeForAnotherKey) {
    for (const console_key_event& event : every_press()) {
        std::vector<uint8_t> codes = pc_codes(event);
        if (codes != std::vector<uint8_t>{0x03}) continue;
        bool ctrl = event.control_state & (CONSOLE_LEFT_CTRL_PRESSED | CONSOLE_RIGHT_CTRL_PRESSED);
        bool alt = event.control_state & (CONSOLE_LEFT_ALT_PRESSED | CONSOLE_RIGHT_ALT_PRESSED);
        bool ctrl_c = ctrl && !alt && event.virtual_key == 'C';
        EXPECT_TRUE(ctrl_c || event.virtual_key == CONSOLE_VK_CANCEL || event.character == 0x03)
            << "virtual key " << event.virtual_key << " state " << event.control_state;
    }
}

} // namespace
