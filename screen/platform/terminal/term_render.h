// Turning screen memory into what an xterm-compatible terminal is sent.
//
// The renderer keeps the frame the terminal shows now and produces, for the
// next frame, only the bytes for the cells that changed: each run of changed
// cells after an explicit cursor position, colours only where they change,
// and every glyph as a printable character, never as a control byte. It does
// no I/O of its own; the terminal device writes what it returns.
#pragma once

#include <cstdint>

// How colours are sent: the terminal's 16 colours (SGR 30-37, 90-97, 40-47),
// the nearest of the 256-colour palette (SGR 38;5;n 48;5;n), or the exact
// CGA colours (SGR 38;2;r;g;b 48;2;r;g;b). See cga_colours.h.
enum class term_colours : uint8_t { ansi16, indexed256, truecolor };

struct term_render_mode {
    term_colours colours;
    bool utf8;         // the terminal's character set is UTF-8
    bool synchronized; // wrap each frame in synchronized output (DECSET 2026)
};

// The colours a terminal gets by its TERM and COLORTERM (either may be null):
// truecolor when COLORTERM says truecolor or 24bit; the 256-colour palette
// when TERM names a terminal that has it (*-256color, *-direct, and the
// common names of terminals that have it without saying so); otherwise, and
// for an unset or empty TERM, the terminal's 16 colours.
term_colours term_render_colours_for(const char* term, const char* colorterm);

// Whether TERM says the terminal cannot show a screen: "dumb".
bool term_render_is_dumb(const char* term);

// Room for the largest frame: every cell a run of its own with a colour
// change, plus the clear and the cursor.
constexpr int TERM_FRAME_MAX = 2000 * 64 + 256;

// Chooses the output mode and forgets the frame shown: the next frame clears
// the terminal and sends every cell.
void term_render_setup(const term_render_mode& mode);

// The terminal no longer shows the last frame (resized, resumed, or something
// else was drawn): the next frame clears it and sends every cell.
void term_render_invalidate();

// Builds the bytes that bring the terminal from the last frame to this one
// and takes this one as shown. cells is screen memory (glyph byte then
// attribute byte for each of the 2000 cells). Returns the length; *out points
// into a static buffer that stays valid until the next call. Nothing changed
// gives 0 bytes.
int term_render_frame(const uint8_t* cells, uint8_t row0, uint8_t col0, uint8_t shape_top,
                      uint8_t shape_bottom, const char** out);

// The SGR parameters (without ESC [ and m) that select an attribute's
// colours and blink in the current mode; each frame uses it, and the tests.
int term_render_sgr_params(uint8_t attribute, char* out);

// The bytes that show a glyph in the current mode: its UTF-8 form, or on a
// terminal that is not UTF-8 an ASCII stand-in. Returns 1 to 3.
int term_render_glyph(uint8_t glyph, char* out);
