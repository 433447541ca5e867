// The terminal's keyboard decoder: the bytes a terminal sends for key presses
// turned into the PC key codes the program compares. A character key is one
// code (1 to 255); an extended key is two codes, 0 and then its scan code.
//
// It is a push parser with no I/O: the terminal feeds it every byte it reads
// and tells it when the wait for a following byte ran out. Because it keeps
// all unfinished input in its own state, the keys never depend on how the
// input was split across reads.
#pragma once

#include <cstdint>

constexpr int KEY_OUT_MAX = 16;        // most codes one call can give
constexpr uint8_t UNKNOWN_SCAN = 0xFF; // scan code of a sequence the table does not know

// Waits that decoder_wait_ms hands out.
constexpr int KEY_ESC_WAIT_MS = 50;        // after a lone ESC: is it a key or a sequence?
constexpr int KEY_SEQUENCE_WAIT_MS = 1000; // inside a sequence, for the rest of it

// Numeric parameters kept. No key has more; a sequence with more is a reply.
constexpr int KEY_PARAM_MAX = 4;

struct key_decoder {
    uint8_t state;                  // where the parser stands, a decoder_state
    uint8_t alt;                    // an ESC stands before this ESC, sequence or character: Alt+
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
};

void decoder_reset(key_decoder* d);

// Feeds one byte; writes the PC codes of every key it completes to out and
// returns how many (0..KEY_OUT_MAX).
int decoder_feed(key_decoder* d, uint8_t byte, uint8_t* out);

// The wait for a following byte ran out: a lone ESC becomes the ESC key
// (0x1B); an incomplete sequence is dropped; a partial UTF-8 character is
// dropped. Returns codes as above.
int decoder_timeout(key_decoder* d, uint8_t* out);

// How long to wait for the next byte before calling decoder_timeout: -1 when
// nothing is pending; KEY_ESC_WAIT_MS after a lone ESC (or ESC and one byte
// that may still open a control string); KEY_SEQUENCE_WAIT_MS inside a
// sequence, a control string or a UTF-8 character.
int decoder_wait_ms(const key_decoder* d);
