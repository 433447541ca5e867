// The terminal's keyboard decoder: the bytes a terminal sends for key presses
// turned into the PC key codes the program compares. A character key is one
// code (1 to 255); an extended key is two codes, 0 and then its scan code.
//
// It is a push parser with no I/O: the terminal feeds it every byte it reads
// and tells it when the wait for a following byte ran out. Because it keeps
// all unfinished input in its own state, the keys never depend on how the
// input was split across reads.
//
// The terminal's answers to the questions asked at start-up come in on the
// same input. They are never keys: the decoder notes what they say in its
// replies (terminal_replies), and the terminal reads them from there.
#pragma once

#include <cstdint>

constexpr int KEY_OUT_MAX = 16;        // most codes one call can give
constexpr uint8_t UNKNOWN_SCAN = 0xFF; // scan code of a sequence the table does not know

// Waits that decoder_wait_ms hands out, each counted afresh from the last
// byte. After a lone ESC (is it the ESC key or a sequence?), and after ESC [
// or ESC O with nothing more (Alt+[ or Alt+O?): long enough that a sequence
// cut by a slow link (ssh, 150 ms of jitter) still arrives whole, short
// enough that the ESC key acts within a quarter of a second. Between vim's
// usual ttimeoutlen (100 ms) and tmux's former escape-time (500 ms).
constexpr int KEY_ESC_WAIT_MS = 200;
// Inside a sequence, for the rest of it: its bytes are no key by themselves.
constexpr int KEY_SEQUENCE_WAIT_MS = 1000;

// Numeric parameters kept. No key has more; a sequence with more is a reply.
constexpr int KEY_PARAM_MAX = 4;

// The text of a control string kept for its reply: room for every answer
// asked for, with some to spare; a longer string is no answer.
constexpr int REPLY_TEXT_MAX = 64;
// Room for a colour as the terminal spells it, "rgb:ffff/ffff/ffff" or the like.
constexpr int REPLY_COLOUR_MAX = 40;

// What the terminal has said about itself, gathered from its replies. Each
// field stays as it is until a reply of its kind comes; a later reply of the
// same kind takes its place.
struct terminal_replies {
    uint8_t device_attributes; // CSI ? ... c came: every answer asked before it is in
    uint8_t keyboard_flags;    // kitty's keyboard protocol answered (CSI ? flags u)
    uint8_t sync_reported;     // DECRQM of mode 2026 answered (CSI ? 2026 ; n $ y)
    uint8_t sync_mode;         // its value: 0 unknown mode, 1 set, 2 reset, 3 and 4 permanent
    uint8_t sgr_reported;      // DECRQSS of SGR answered with a direct background colour
    uint8_t sgr_red, sgr_green, sgr_blue; // that colour
    uint8_t cursor_style_reported;        // DECRQSS of DECSCUSR answered (n SP q)
    uint8_t cursor_style;                 // its n
    uint8_t cursor_colour_length;         // OSC 12 answered: the length of its colour
    char cursor_colour[REPLY_COLOUR_MAX]; // the colour as reported, without a terminating zero
};

struct key_decoder {
    uint8_t state;                  // where the parser stands, a decoder_state
    uint8_t alt;                    // an ESC stands before this ESC, sequence or character: Alt+
    uint8_t discard;                // a flush read dropped the key these bytes begin
    uint8_t intro;                  // the byte after ESC that opened the current sequence
    uint8_t private_marker;         // first parameter byte when it is < = > or ?
    uint8_t intermediate;           // first intermediate byte (0x20-0x2F), 0 when none
    uint8_t malformed;              // bytes out of order
    uint8_t overlong;               // more parameters or bytes than any key has
    uint8_t in_subparam;            // after ':', digits belong to a sub-parameter
    uint8_t event_type;             // kitty's sub-parameter of the modifiers: 2 repeat, 3 release
    uint8_t param_count;            // parameters begun (each ';' begins one more)
    uint32_t params[KEY_PARAM_MAX]; // saturate just past the last code point
    uint16_t length;                // bytes of the sequence after its introducer, saturating
    uint8_t utf8_need;              // continuation bytes still to come
    uint8_t utf8_length;            // bytes of the character in all
    uint32_t utf8_codepoint;        // bits gathered so far
    uint8_t text_length;            // bytes of the control string kept in text
    uint8_t text_overflow;          // the control string is longer than text
    uint8_t text[REPLY_TEXT_MAX];   // the control string's text after ESC ] or ESC P
    terminal_replies replies;       // the answers so far; kept across keys and resets of the parse
};

// Back to a fresh decoder, with no replies.
void decoder_reset(key_decoder* d);

// Feeds one byte; writes the PC codes of every key it completes to out and
// returns how many (0..KEY_OUT_MAX).
int decoder_feed(key_decoder* d, uint8_t byte, uint8_t* out);

// The wait for a following byte ran out: a lone ESC becomes the ESC key
// (0x1B); an incomplete sequence is dropped; a partial UTF-8 character is
// dropped. Returns codes as above.
int decoder_timeout(key_decoder* d, uint8_t* out);

// A flush read drops the key whose bytes the decoder holds: a lone ESC (or
// two) at once, so that the next byte begins a key of its own; a sequence or
// character begun together with its rest, which is still to come. A key
// begun after the flush is kept.
void decoder_discard_held(key_decoder* d);

// How long to wait for the next byte before calling decoder_timeout: -1 when
// nothing is pending; KEY_ESC_WAIT_MS after a lone ESC, or ESC and one byte
// that may be an Alt key or open a sequence or a control string;
// KEY_SEQUENCE_WAIT_MS inside a sequence, a control string or a UTF-8
// character.
int decoder_wait_ms(const key_decoder* d);
