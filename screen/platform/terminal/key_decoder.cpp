// The terminal's keyboard decoder. Bytes the terminal sends for key presses
// become the PC codes the program compares: one code for a character key, 0
// and a scan code for an extended key.
//
// Escape sequences are parsed by their grammar, not matched as strings:
//   CSI = ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
//   SS3 = ESC O parameters final
// The final byte (and, for "~", the first parameter) names the key; xterm's
// modifier parameter (value - 1: Shift 1, Alt 2, Ctrl 4, Meta 8 read as Alt)
// picks the PC code of the modified key.
//
// What arrives, and from which terminals:
//
//   key                 sequences                               terminals
//   Up Down Right Left  CSI A..D, SS3 A..D                      all (normal / application mode)
//                       CSI 1;m A..D                            xterm, VTE, kitty, Windows Terminal
//                       CSI m A..D                              tmux, older xterm
//                       SS3 a..d = Ctrl+arrow, CSI a..d = Shift rxvt, urxvt, Eterm
//   Home End            CSI H F, SS3 H F, CSI 1;m H F           xterm and compatibles
//                       CSI 1~ 4~                               Linux console, screen, tmux
//                       CSI 7~ 8~                               rxvt (7^ 8^ Ctrl, 7$ 8$ Shift,
//                                                               7@ 8@ both)
//   Insert Delete       CSI 2~ 3~ (;m)                          all
//                       CSI P (Delete, keypad Delete)           st (no keypad mode)
//   PgUp PgDn           CSI 5~ 6~ (;m)                          all
//   F1-F4               SS3 P..S, CSI 1;m P Q S, SS3 m P..S     xterm, VTE, kitty, screen, tmux
//                       CSI 11~..14~                            rxvt, xterm-r6, kitty (F3 as 13~)
//                       CSI [ A..D (and [ E for F5)             Linux console
//   F5-F12              CSI 15~ 17~..21~ 23~ 24~ (;m)           all
//   Shift+Tab           CSI Z                                   xterm, rxvt, VTE, screen, tmux
//                       ESC Tab                                 Linux console
//   Enter Tab Esc BS    CSI 13 u, 9 u, 27 u, 127 u (;m)         kitty, and any key in kitty's
//                                                               CSI u form
//                       CSI 27;m;code ~                         xterm modifyOtherKeys
//   keypad              SS3 M (Enter), SS3 j..y X               application keypad mode
//                       (* + , - . / 0-9 =)
//
// PC codes of modified keys (the BIOS looks at Alt first, then Ctrl, then
// Shift, and so does this table). Shift on a cursor or editing key gives the
// plain key, as on the PC's grey keys. The Ctrl and Alt codes of the grey keys,
// F11, F12 and Tab are the enhanced keyboard's.
//
//   key      plain  Shift  Ctrl  Alt        key   plain  Shift  Ctrl  Alt
//   Up       48     48     8D    98         F1    3B     54     5E    68
//   Down     50     50     91    A0         ...   (F2 to F10 count on by one)
//   Right    4D     4D     74    9D         F10   44     5D     67    71
//   Left     4B     4B     73    9B         F11   85     87     89    8B
//   Home     47     47     77    97         F12   86     88     8A    8C
//   End      4F     4F     75    9F         BackTab 0F   0F     94    A5
//   Insert   52     52     92    A2
//   Delete   53     53     93    A3
//   PgUp     49     49     84    99
//   PgDn     51     51     76    A1
//
// Choices where the terminal's keyboard and the PC's differ:
// - Alt+key comes as ESC and the key within the ESC wait; it gives one
//   extended key, the PC's Alt scan code (letters, digits, - = and the
//   enhanced keyboard's [ ] ; ' ` \ , . /), otherwise UNKNOWN_SCAN. Alt+Backspace
//   is 0 0x0E, Alt+Enter 0 0x1C. ESC [ and ESC O followed by the end of the
//   wait (or by a byte no sequence can hold) are Alt+[ and Alt+O; they wait
//   no longer than a lone ESC.
// - ESC ESC: the first ESC is the ESC key, unless a sequence follows the
//   second (rxvt sends Alt+Left as ESC ESC [ D): then it adds Alt to that key.
//   So a held-down ESC still gives ESC keys.
// - The byte 0x00 (Ctrl+Space, Ctrl+@) gives 0 UNKNOWN_SCAN. A lone 0 would
//   announce an extended key, and the PC's own code for it (0 0x03) would put a
//   0x03 where the Ctrl-C check reads.
// - Ctrl+Alt+letter (ESC and a control byte) gives 0 UNKNOWN_SCAN, so it never
//   arrives as the control byte itself.
// - A sequence the table does not know is swallowed up to its final byte and
//   gives 0 UNKNOWN_SCAN.
// - What terminals send of their own accord gives nothing at all, whatever
//   its length: cursor position reports (CSI row;col R), device status
//   (CSI n), window reports (CSI ... t), terminal parameters (CSI ... x),
//   focus events (CSI I, CSI O), every reply with a private marker (CSI ? ...
//   c device attributes, CSI ? ... $ y, CSI > ... c, SGR mouse CSI < ...),
//   any sequence with more parameters or bytes than a key has, and the
//   control strings OSC (ESC ]), DCS (ESC P: DECRQSS, XTGETTCAP) and APC
//   (ESC _), which end at BEL or ESC \. Since CSI 1;m R is also xterm's
//   modified F3, that key is lost there; kitty sends F3 as CSI 13~ for this
//   very reason.
// - The answers to the start-up questions are noted in the decoder's replies
//   before they are dropped like the rest: DA1 (CSI ? ... c), kitty's
//   keyboard flags (CSI ? flags u), the mode report of synchronized output
//   (CSI ? 2026 ; n $ y), DECRQSS of SGR and of the cursor style (DCS 1 $ r
//   ... m ST, DCS 1 $ r n SP q ST) and the cursor colour (OSC 12 ; colour
//   BEL or ST).
// - LF (0x0A, Ctrl+J) is ENTER: keypad Enter sends it in alacritty and in
//   tmux's own key table, so it cannot be a key of its own as on the PC.
// - kitty's keyboard protocol may report event types (a program before this
//   one left that on): CSI code;mods:3 u and the like are releases and give
//   nothing; repeats (:2) are presses.
// - CSI 25~ to 34~ mean Shift+F1.. on the Linux console but Shift+F3.. in
//   rxvt: they give UNKNOWN_SCAN rather than a wrong function key.
#include "screen/platform/terminal/key_decoder.h"

#include "screen/platform/cp437.h"

namespace {

enum decoder_state : uint8_t {
    GROUND,       // between keys
    ESCAPE,       // ESC has come
    STRING_INTRO, // ESC ] / ESC P / ESC _: a control string, or Alt+] / Alt+P / Alt+_
    STRING,       // inside a control string
    STRING_ESC,   // ESC inside a control string: ESC \ ends it
    CSI,          // ESC [ and the bytes after it
    SS3,          // ESC O and the bytes after it
    LINUX_FKEY,   // ESC [ [: the Linux console's F1-F5
    UTF8,         // inside a multi-byte UTF-8 character
};

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t BACKSPACE = 0x08;
constexpr uint8_t LINE_FEED = 0x0A;
constexpr uint8_t ENTER = 0x0D;
constexpr int SEQUENCE_LENGTH_MAX = 32;
constexpr uint32_t PARAM_VALUE_MAX = 0x10FFFF + 1; // past every code point kitty can send

constexpr int MOD_SHIFT = 1;
constexpr int MOD_ALT = 2;
constexpr int MOD_CTRL = 4;
constexpr int MOD_META = 8;

// Scan codes of keys that are control bytes on the terminal.
constexpr uint8_t BACKTAB_SCAN = 0x0F; // Shift+Tab
constexpr uint8_t ALT_BACKSPACE_SCAN = 0x0E;
constexpr uint8_t ALT_ENTER_SCAN = 0x1C;
constexpr uint8_t ALT_ESC_SCAN = 0x01;

struct key_out {
    uint8_t* codes;
    int count;
    bool mute; // the key being finished was dropped by a flush read: its codes go nowhere
};

void put_char(key_out& o, uint8_t code) {
    if (!o.mute) o.codes[o.count++] = code;
}

void put_extended(key_out& o, uint8_t scan) {
    put_char(o, 0);
    put_char(o, scan);
}

// --- Keys and their PC codes --------------------------------------------------

enum named_key : uint8_t {
    K_UP,
    K_DOWN,
    K_RIGHT,
    K_LEFT,
    K_HOME,
    K_END,
    K_INSERT,
    K_DELETE,
    K_PGUP,
    K_PGDN,
    K_F1,
    K_F2,
    K_F3,
    K_F4,
    K_F5,
    K_F6,
    K_F7,
    K_F8,
    K_F9,
    K_F10,
    K_F11,
    K_F12,
    K_BACKTAB,
    K_NONE
};

struct pc_key {
    uint8_t plain, shift, ctrl, alt;
};

constexpr pc_key PC_KEYS[K_NONE] = {
    {0x48, 0x48, 0x8D, 0x98},
    {0x50, 0x50, 0x91, 0xA0},
    {0x4D, 0x4D, 0x74, 0x9D},
    {0x4B, 0x4B, 0x73, 0x9B},
    {0x47, 0x47, 0x77, 0x97},
    {0x4F, 0x4F, 0x75, 0x9F},
    {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3},
    {0x49, 0x49, 0x84, 0x99},
    {0x51, 0x51, 0x76, 0xA1},
    {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C},
    {BACKTAB_SCAN, BACKTAB_SCAN, 0x94, 0xA5},
};

void put_named(key_out& o, named_key key, int mods) {
    if (key == K_NONE) return put_extended(o, UNKNOWN_SCAN);
    const pc_key& k = PC_KEYS[key];
    if (mods & (MOD_ALT | MOD_META)) return put_extended(o, k.alt);
    if (mods & MOD_CTRL) return put_extended(o, k.ctrl);
    if (mods & MOD_SHIFT) return put_extended(o, k.shift);
    put_extended(o, k.plain);
}

// CSI <n> ~: the VT220 editing and function keys.
named_key tilde_key(int n) {
    switch (n) {
    case 1: return K_HOME; // VT220 Find: Linux console, screen, tmux
    case 2: return K_INSERT;
    case 3: return K_DELETE;
    case 4: return K_END; // VT220 Select: Linux console, screen, tmux
    case 5: return K_PGUP;
    case 6: return K_PGDN;
    case 7: return K_HOME; // rxvt
    case 8: return K_END;  // rxvt
    case 11: return K_F1;  // rxvt, xterm-r6
    case 12: return K_F2;
    case 13: return K_F3; // also kitty
    case 14: return K_F4;
    case 15: return K_F5;
    case 17: return K_F6;
    case 18: return K_F7;
    case 19: return K_F8;
    case 20: return K_F9;
    case 21: return K_F10;
    case 23: return K_F11;
    case 24: return K_F12;
    default: return K_NONE;
    }
}

// CSI and SS3 keys named by their final letter (xterm and its followers).
named_key letter_key(uint8_t final) {
    switch (final) {
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case 'P': return K_F1;
    case 'Q': return K_F2;
    case 'R': return K_F3;
    case 'S': return K_F4;
    case 'Z': return K_BACKTAB;
    default: return K_NONE;
    }
}

// rxvt's lower-case arrows: CSI a..d with Shift, SS3 a..d with Ctrl.
named_key rxvt_arrow(uint8_t final) {
    return letter_key(static_cast<uint8_t>(final - 0x20));
}

// The Alt scan code of a printable key on the PC's US keyboard.
uint8_t alt_scan(uint8_t c) {
    static constexpr const char* LETTER_ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr uint8_t ROW_FIRST_SCAN[] = {0x10, 0x1E, 0x2C};
    uint8_t lower = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c | 0x20) : c;
    for (int row = 0; row < 3; ++row)
        for (int i = 0; LETTER_ROWS[row][i]; ++i)
            if (LETTER_ROWS[row][i] == lower) return static_cast<uint8_t>(ROW_FIRST_SCAN[row] + i);
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
    switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A; // this and the rest: enhanced keyboard
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    default: return UNKNOWN_SCAN;
    }
}

// A character key with modifiers, as kitty's CSI code;m u and xterm's
// CSI 27;m;code ~ report it, given as the PC would give it.
void put_char_key(key_out& o, int code, int mods) {
    bool alt = mods & (MOD_ALT | MOD_META);
    bool ctrl = mods & MOD_CTRL;
    switch (code) {
    case 0x09:
        if (alt || ctrl || (mods & MOD_SHIFT)) return put_named(o, K_BACKTAB, mods);
        return put_char(o, 0x09);
    case 0x0D:
        if (alt) return put_extended(o, ALT_ENTER_SCAN);
        return put_char(o, ctrl ? 0x0A : 0x0D);
    case 0x1B:
        if (alt) return put_extended(o, ALT_ESC_SCAN);
        return put_char(o, ESC);
    case 0x08:
    case 0x7F:
        if (alt) return put_extended(o, ALT_BACKSPACE_SCAN);
        return put_char(o, ctrl ? 0x7F : BACKSPACE);
    default: break;
    }
    if (code >= 0x20 && code <= 0x7E) {
        uint8_t c = static_cast<uint8_t>(code);
        if (alt) return put_extended(o, alt_scan(c));
        if (ctrl) {
            bool has_control = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= '_' && c != '@');
            uint8_t control = static_cast<uint8_t>(c & 0x1F);
            if (has_control) return put_char(o, control == LINE_FEED ? ENTER : control);
            return put_extended(o, UNKNOWN_SCAN);
        }
        if ((mods & MOD_SHIFT) && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
        return put_char(o, c);
    }
    // kitty sends keys without a character (keypad, media) from the private use area.
    bool private_use = code >= 0xE000 && code <= 0xF8FF;
    if (code >= 0x80 && mods == 0 && !private_use) {
        uint8_t c = cp437_from_codepoint(static_cast<uint32_t>(code));
        if (c) put_char(o, c);
        return;
    }
    put_extended(o, UNKNOWN_SCAN);
}

// xterm's modifier parameter: 1 or absent is none, otherwise value - 1.
int modifier_bits(int value) {
    return value >= 2 ? value - 1 : 0;
}

// --- The parser ---------------------------------------------------------------

void feed_byte(key_decoder* d, uint8_t byte, key_out& o);

int param(const key_decoder* d, int index) {
    return index < d->param_count ? static_cast<int>(d->params[index]) : 0;
}

// A fresh parse; the replies gathered so far stay.
void clear_parse(key_decoder* d) {
    terminal_replies replies = d->replies;
    *d = key_decoder{};
    d->replies = replies;
}

void begin_sequence(key_decoder* d, decoder_state state, uint8_t intro) {
    uint8_t alt = d->alt;
    clear_parse(d);
    d->state = state;
    d->alt = alt;
    d->intro = intro;
}

void back_to_ground(key_decoder* d) {
    clear_parse(d);
}

// The wait ran out, or a byte came that the pending sequence cannot hold.
// Only what is a key by itself survives: ESC, and ESC with one byte as Alt+key.
void end_incomplete(key_decoder* d, key_out& o) {
    switch (d->state) {
    case ESCAPE:
        if (d->alt) put_char(o, ESC);
        put_char(o, ESC);
        break;
    case STRING_INTRO: put_extended(o, alt_scan(d->intro)); break;
    case CSI:
    case SS3:
        if (d->length == 0) {
            if (d->alt) put_char(o, ESC);
            put_extended(o, alt_scan(d->intro));
        }
        break;
    default: break; // an incomplete sequence, string or character is dropped
    }
    back_to_ground(d);
}

// The pending key is over; the byte begins a new one, which no flush before
// it has touched.
void feed_afresh(key_decoder* d, uint8_t byte, key_out& o) {
    o.mute = false;
    feed_byte(d, byte, o);
}

void start_utf8(key_decoder* d, uint8_t lead, bool alt) {
    clear_parse(d);
    if (lead >= 0xC2 && lead <= 0xDF) {
        d->utf8_need = 1;
        d->utf8_codepoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        d->utf8_need = 2;
        d->utf8_codepoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        d->utf8_need = 3;
        d->utf8_codepoint = lead & 0x07;
    } else {
        return; // a stray continuation byte or a byte UTF-8 never uses
    }
    d->state = UTF8;
    d->alt = alt;
    d->utf8_length = static_cast<uint8_t>(d->utf8_need + 1);
}

void utf8_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if ((byte & 0xC0) != 0x80) {
        // The character broke off: drop it, and let the byte stand for itself.
        back_to_ground(d);
        return feed_afresh(d, byte, o);
    }
    d->utf8_codepoint = (d->utf8_codepoint << 6) | (byte & 0x3F);
    if (--d->utf8_need > 0) return;
    static constexpr uint32_t SHORTEST_FORM_MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t cp = d->utf8_codepoint;
    bool alt = d->alt;
    bool valid = cp >= SHORTEST_FORM_MIN[d->utf8_length] && cp <= 0x10FFFF &&
                 !(cp >= 0xD800 && cp <= 0xDFFF);
    back_to_ground(d);
    if (!valid) return;
    if (alt) return put_extended(o, UNKNOWN_SCAN); // the PC has no Alt code for it
    uint8_t c = cp437_from_codepoint(cp);
    if (c) put_char(o, c);
}

void ground_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if (byte == ESC) {
        d->state = ESCAPE;
        d->alt = 0;
    } else if (byte == 0x00) {
        put_extended(o, UNKNOWN_SCAN);
    } else if (byte == 0x7F || byte == BACKSPACE) {
        put_char(o, BACKSPACE);
    } else if (byte == LINE_FEED) {
        put_char(o, ENTER);
    } else if (byte < 0x80) {
        put_char(o, byte);
    } else {
        start_utf8(d, byte, false);
    }
}

void escape_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if (byte == '[') return begin_sequence(d, CSI, byte);
    if (byte == 'O') return begin_sequence(d, SS3, byte);
    if (d->alt) {
        // ESC ESC and no sequence: the first ESC was the ESC key.
        put_char(o, ESC);
        d->alt = 0;
    }
    if (byte == ESC) {
        d->alt = 1;
        return;
    }
    if (byte == ']' || byte == 'P' || byte == '_') return begin_sequence(d, STRING_INTRO, byte);
    back_to_ground(d);
    if (byte >= 0x80) return start_utf8(d, byte, true);
    if (byte >= 0x20 && byte <= 0x7E) return put_extended(o, alt_scan(byte));
    switch (byte) {
    case '\t': return put_extended(o, BACKTAB_SCAN); // Shift+Tab on the Linux console
    case 0x7F:
    case BACKSPACE: return put_extended(o, ALT_BACKSPACE_SCAN);
    case '\r':
    case LINE_FEED: return put_extended(o, ALT_ENTER_SCAN);
    default: return put_extended(o, UNKNOWN_SCAN); // Ctrl+Alt+key
    }
}

// --- Replies ------------------------------------------------------------------

// The text of a control string, read as the parts of a reply.
struct text_reader {
    const uint8_t* at;
    const uint8_t* end;
};

bool take(text_reader& r, const char* expected) {
    const uint8_t* at = r.at;
    for (; *expected; ++expected, ++at)
        if (at == r.end || *at != static_cast<uint8_t>(*expected)) return false;
    r.at = at;
    return true;
}

// A decimal number of up to five digits; -1 when there is none.
int take_number(text_reader& r) {
    int value = -1;
    for (int digits = 0; r.at != r.end && *r.at >= '0' && *r.at <= '9'; ++digits, ++r.at) {
        if (digits == 5) return -1;
        value = (value < 0 ? 0 : value * 10) + (*r.at - '0');
    }
    return value;
}

// The fields of an SGR text, split at ';' and ':'. An empty field (as in
// xterm's 48:2::r:g:b) reads as -1.
constexpr int SGR_FIELDS_MAX = 16;
struct sgr_fields {
    int value[SGR_FIELDS_MAX];
    char separator[SGR_FIELDS_MAX]; // the byte before each field: ';' or ':', 0 for the first
    int count;
};

// False when the text is anything else.
bool split_sgr(text_reader r, sgr_fields* f) {
    f->count = 0;
    char separator = 0;
    for (;;) {
        if (f->count == SGR_FIELDS_MAX) return false;
        f->separator[f->count] = separator;
        f->value[f->count++] = take_number(r);
        if (r.at == r.end) return true;
        if (*r.at != ';' && *r.at != ':') return false;
        separator = static_cast<char>(*r.at++);
    }
}

// The direct background colour of an SGR text, as terminals spell it:
// 48;2;r;g;b, 48:2:r:g:b, or with the colour space's field 48:2::r:g:b and
// 48:2:0:r:g:b. False when the text holds none.
bool direct_background(const sgr_fields& f, int* rgb) {
    for (int i = 0; i + 4 < f.count; ++i) {
        if (f.value[i] != 48 || f.value[i + 1] != 2) continue;
        int first = i + 2;
        bool colons = f.separator[i + 1] == ':';
        // Four colon fields after 48:2 hold the colour space first.
        if (colons && first + 3 < f.count && f.separator[first + 3] == ':') ++first;
        for (int c = 0; c < 3; ++c) {
            int v = f.value[first + c];
            if (v < 0 || v > 255) return false;
            rgb[c] = v;
        }
        return true;
    }
    return false;
}

// DECRQSS: DCS Ps $ r text ST. Terminals disagree on which Ps means valid;
// an invalid request comes back with no text, so the text alone decides.
void note_setting_reply(key_decoder* d, text_reader r) {
    if (!(take(r, "1$r") || take(r, "0$r"))) return;
    terminal_replies& replies = d->replies;
    if (r.end - r.at >= 3 && r.end[-2] == ' ' && r.end[-1] == 'q') {
        text_reader style{r.at, r.end - 2};
        int n = take_number(style);
        if (style.at != style.end || n < 0 || n > 255) return;
        replies.cursor_style_reported = 1;
        replies.cursor_style = static_cast<uint8_t>(n);
        return;
    }
    if (r.at == r.end || r.end[-1] != 'm') return;
    text_reader sgr{r.at, r.end - 1};
    sgr_fields fields;
    int rgb[3];
    if (!split_sgr(sgr, &fields) || !direct_background(fields, rgb)) return;
    replies.sgr_reported = 1;
    replies.sgr_red = static_cast<uint8_t>(rgb[0]);
    replies.sgr_green = static_cast<uint8_t>(rgb[1]);
    replies.sgr_blue = static_cast<uint8_t>(rgb[2]);
}

// OSC 12 ; colour: the cursor colour, kept as the terminal spelled it so that
// it can be sent back unchanged.
void note_colour_reply(key_decoder* d, text_reader r) {
    if (!take(r, "12;")) return;
    long length = r.end - r.at;
    if (length == 0 || length > REPLY_COLOUR_MAX) return;
    for (const uint8_t* at = r.at; at != r.end; ++at)
        if (*at < 0x20 || *at > 0x7E || *at == '?') return;
    terminal_replies& replies = d->replies;
    for (long i = 0; i < length; ++i) replies.cursor_colour[i] = static_cast<char>(r.at[i]);
    replies.cursor_colour_length = static_cast<uint8_t>(length);
}

// A control string ended by BEL or ST.
void finish_string(key_decoder* d) {
    if (!d->text_overflow) {
        text_reader r{d->text, d->text + d->text_length};
        if (d->intro == 'P') note_setting_reply(d, r);
        if (d->intro == ']') note_colour_reply(d, r);
    }
    back_to_ground(d);
}

void keep_string_byte(key_decoder* d, uint8_t byte) {
    if (d->text_length == REPLY_TEXT_MAX)
        d->text_overflow = 1;
    else
        d->text[d->text_length++] = byte;
}

// CSI replies with the private marker '?'.
void note_csi_reply(key_decoder* d, const key_decoder& seq, uint8_t final) {
    if (seq.private_marker != '?' || seq.malformed) return;
    terminal_replies& replies = d->replies;
    if (final == 'c' && !seq.intermediate) {
        replies.device_attributes = 1;
    } else if (final == 'u' && !seq.intermediate && seq.param_count <= 1) {
        replies.keyboard_flags = 1;
    } else if (final == 'y' && seq.intermediate == '$' && !seq.overlong && seq.param_count == 2 &&
               seq.params[0] == 2026 && seq.params[1] <= 4) {
        replies.sync_reported = 1;
        replies.sync_mode = static_cast<uint8_t>(seq.params[1]);
    }
}

// --- Control strings -------------------------------------------------------------

void string_byte(key_decoder* d, uint8_t byte) {
    // BEL ends an OSC; CAN and SUB cancel any control string.
    if (byte == BEL) {
        finish_string(d);
    } else if (byte == 0x18 || byte == 0x1A) {
        back_to_ground(d);
    } else if (byte == ESC) {
        d->state = STRING_ESC;
    } else {
        d->state = STRING;
        keep_string_byte(d, byte);
    }
}

// A control string's text is printable: ESC ] and then Enter, ESC or another
// control byte was Alt+] typed just before that key.
void string_intro_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if (byte < 0x20 || byte == 0x7F) {
        end_incomplete(d, o);
        return feed_afresh(d, byte, o);
    }
    d->state = STRING;
    keep_string_byte(d, byte);
}

void string_esc_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if (byte == '\\') return finish_string(d);
    // Any other ESC sequence ends the string and counts as itself.
    back_to_ground(d);
    d->state = ESCAPE;
    escape_byte(d, byte, o);
}

void parameter_byte(key_decoder* d, uint8_t byte, bool first) {
    if (d->intermediate) {
        d->malformed = 1;
        return;
    }
    if (byte >= 0x3C) {
        if (first)
            d->private_marker = byte;
        else
            d->malformed = 1;
        return;
    }
    if (d->param_count == 0) d->param_count = 1;
    if (byte == ';') {
        if (d->param_count == KEY_PARAM_MAX)
            d->overlong = 1;
        else
            ++d->param_count;
        d->in_subparam = 0;
    } else if (byte == ':') {
        // After the key code: kitty's alternate keys, the base key is enough.
        // After the modifiers: the event type. After the text: more of it.
        d->in_subparam =
            static_cast<uint8_t>(d->in_subparam < UINT8_MAX ? d->in_subparam + 1 : UINT8_MAX);
    } else if (d->in_subparam == 1 && d->param_count == 2) {
        int value = d->event_type * 10 + (byte - '0');
        d->event_type = static_cast<uint8_t>(value > 99 ? 99 : value);
    } else if (!d->in_subparam) {
        uint32_t& p = d->params[d->param_count - 1];
        uint32_t value = p * 10 + static_cast<uint32_t>(byte - '0');
        p = value > PARAM_VALUE_MAX ? PARAM_VALUE_MAX : value;
    }
}

// CSI sequences that terminals send without a key being pressed: replies to
// a question (even one a program before this one asked) and events.
bool is_report(const key_decoder* d, uint8_t final) {
    if (d->private_marker || d->overlong) return true;
    switch (final) {
    case 'R': // cursor position
    case 'n': // device status
    case 't': // window size and position
    case 'x': // terminal parameters (DECREQTPARM)
        return true;
    case 'I':
    case 'O': return d->param_count == 0; // focus in and out
    default: return false;
    }
}

constexpr uint8_t KITTY_RELEASE = 3;

// The modifier of a key named by its final letter: CSI 1;m D, or older
// xterm's CSI m D.
int letter_modifiers(const key_decoder* d) {
    if (d->param_count >= 2) return modifier_bits(param(d, 1));
    if (d->param_count == 1) return modifier_bits(param(d, 0));
    return 0;
}

void put_csi_key(key_decoder* d, uint8_t final, key_out& o) {
    int alt = d->alt ? MOD_ALT : 0;
    bool single = d->param_count == 1;
    switch (final) {
    case '~':
        if (param(d, 0) == 27 && d->param_count >= 3)
            return put_char_key(o, param(d, 2), modifier_bits(param(d, 1)) | alt);
        return put_named(o, tilde_key(param(d, 0)), modifier_bits(param(d, 1)) | alt);
    case '^': return put_named(o, single ? tilde_key(param(d, 0)) : K_NONE, MOD_CTRL | alt);
    case '$': return put_named(o, tilde_key(param(d, 0)), MOD_SHIFT | alt);
    case '@':
        return put_named(o, single ? tilde_key(param(d, 0)) : K_NONE, MOD_CTRL | MOD_SHIFT | alt);
    case 'u':
        if (d->param_count == 0) return put_extended(o, UNKNOWN_SCAN);
        return put_char_key(o, param(d, 0), modifier_bits(param(d, 1)) | alt);
    case 'a':
    case 'b':
    case 'c':
    case 'd': return put_named(o, rxvt_arrow(final), MOD_SHIFT | alt);
    case 'P':
        // st's Delete (and keypad Delete); F1 comes as SS3 P or with parameters.
        if (d->param_count == 0) return put_named(o, K_DELETE, alt);
        return put_named(o, K_F1, letter_modifiers(d) | alt);
    default: return put_named(o, letter_key(final), letter_modifiers(d) | alt);
    }
}

void finish_csi(key_decoder* d, uint8_t final, key_out& o) {
    key_decoder seq = *d;
    back_to_ground(d);
    note_csi_reply(d, seq, final);
    if (is_report(&seq, final)) return;
    if (seq.malformed || seq.intermediate) return put_extended(o, UNKNOWN_SCAN);
    if (seq.event_type == KITTY_RELEASE) return;
    put_csi_key(&seq, final, o);
}

void finish_ss3(key_decoder* d, uint8_t final, key_out& o) {
    key_decoder seq = *d;
    back_to_ground(d);
    if (seq.overlong) return;
    if (seq.malformed || seq.intermediate || seq.private_marker)
        return put_extended(o, UNKNOWN_SCAN);
    int mods = letter_modifiers(&seq) | (seq.alt ? MOD_ALT : 0);
    if (final >= 'a' && final <= 'd') return put_named(o, rxvt_arrow(final), MOD_CTRL | mods);
    // The application keypad's keys are the characters on their caps.
    if (final == 'M') return put_char(o, '\r');
    if (final == 'I') return put_char(o, '\t');
    if (final == 'X') return put_char(o, '=');
    if (final >= 'j' && final <= 'y') return put_char(o, "*+,-./0123456789"[final - 'j']);
    put_named(o, letter_key(final), mods);
}

void sequence_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if (byte < 0x20 || byte > 0x7E) {
        // No sequence holds this byte: end what came so far, then take it.
        end_incomplete(d, o);
        return feed_afresh(d, byte, o);
    }
    bool first = d->length == 0;
    if (d->length < UINT16_MAX) ++d->length;
    if (d->length > SEQUENCE_LENGTH_MAX) d->overlong = 1;
    if (byte >= 0x30 && byte <= 0x3F) return parameter_byte(d, byte, first);
    if (byte <= 0x2F) {
        // rxvt ends Shift+key with '$', which would otherwise be an intermediate.
        bool rxvt_shift = byte == '$' && d->state == CSI && !d->intermediate &&
                          !d->private_marker && d->param_count == 1;
        if (rxvt_shift) return finish_csi(d, byte, o);
        if (!d->intermediate) d->intermediate = byte;
        return;
    }
    if (d->state == CSI && byte == '[' && first) {
        d->state = LINUX_FKEY;
        return;
    }
    if (d->state == CSI) return finish_csi(d, byte, o);
    finish_ss3(d, byte, o);
}

void linux_fkey_byte(key_decoder* d, uint8_t byte, key_out& o) {
    if (byte < 0x20 || byte > 0x7E) {
        end_incomplete(d, o);
        return feed_afresh(d, byte, o);
    }
    if (byte < 0x40) {
        d->malformed = 1; // not a Linux console key; swallowed to its final byte
        return;
    }
    bool known = !d->malformed && byte >= 'A' && byte <= 'E';
    int alt = d->alt ? MOD_ALT : 0;
    back_to_ground(d);
    put_named(o, known ? static_cast<named_key>(K_F1 + (byte - 'A')) : K_NONE, alt);
}

void feed_byte(key_decoder* d, uint8_t byte, key_out& o) {
    switch (d->state) {
    case ESCAPE: return escape_byte(d, byte, o);
    case STRING_INTRO: return string_intro_byte(d, byte, o);
    case STRING: return string_byte(d, byte);
    case STRING_ESC: return string_esc_byte(d, byte, o);
    case CSI:
    case SS3: return sequence_byte(d, byte, o);
    case LINUX_FKEY: return linux_fkey_byte(d, byte, o);
    case UTF8: return utf8_byte(d, byte, o);
    default: return ground_byte(d, byte, o);
    }
}

} // namespace

void decoder_reset(key_decoder* d) {
    *d = key_decoder{};
}

int decoder_feed(key_decoder* d, uint8_t byte, uint8_t* out) {
    key_out o{out, 0, d->discard != 0};
    feed_byte(d, byte, o);
    return o.count;
}

int decoder_timeout(key_decoder* d, uint8_t* out) {
    key_out o{out, 0, d->discard != 0};
    end_incomplete(d, o);
    return o.count;
}

void decoder_discard_held(key_decoder* d) {
    switch (d->state) {
    case GROUND:
    case STRING:
    case STRING_ESC: return; // a control string is no key, and its reply is still noted
    case ESCAPE:
        // ESC alone: the ESC key typed before the flush, dropped now. The
        // byte after it begins a key of its own (not an Alt key) and is kept.
        return back_to_ground(d);
    default: d->discard = 1; // a sequence or character begun: its rest is on its way
    }
}

int decoder_wait_ms(const key_decoder* d) {
    switch (d->state) {
    case GROUND: return -1;
    case ESCAPE:
    case STRING_INTRO: return KEY_ESC_WAIT_MS;
    case CSI:
    case SS3: return d->length == 0 ? KEY_ESC_WAIT_MS : KEY_SEQUENCE_WAIT_MS;
    default: return KEY_SEQUENCE_WAIT_MS;
    }
}
