// Turning screen memory into what an xterm-compatible terminal is sent.
//
// Given the frame the terminal shows now (the PC keeps it) and the next, the
// renderer produces only the bytes for the cells that changed: each run of
// changed cells after an explicit cursor position, colours only where they
// change, and every glyph as a printable character, never as a control
// byte. Of the terminal it keeps only what a frame leaves set there (colours,
// character set, the cursor's state) and whether it still shows the last
// frame. It does no I/O of its own; the terminal device writes what it
// returns.
#pragma once

#include <cstdint>

#include "screen/platform/pc.h"

// How colours are sent: the terminal's 16 colours (SGR 30-37, 90-97, 40-47),
// the nearest of the 256-colour palette (SGR 38;5;n 48;5;n), or the exact
// CGA colours (SGR 38;2;r;g;b 48;2;r;g;b). See cga_colours.h.
enum class term_colours : uint8_t { ansi16, indexed256, truecolor };

// The terminal's character set, by the locale: UTF-8 shows every glyph as
// itself; Latin-1 shows the glyphs it has as themselves; in either of the
// others the frames are drawn with the DEC Special Graphics set (ESC ( 0),
// the full block as a blank in the cell's foreground colour, and the rest
// of the glyphs as their nearest ASCII sign.
enum class term_charset : uint8_t { utf8, latin1, ascii };

struct term_render_mode {
    term_colours colours;
    term_charset charset;
    bool synchronized; // wrap each frame in synchronized output (DECSET 2026)
    // While the cursor shows, give it the foreground colour of the cell
    // under it (OSC 12), so that it shows on the field's background.
    bool cursor_colour = false;
    // Give the cursor the PC's shape (DECSCUSR): only where the terminal
    // said its own style, which the end gives back.
    bool cursor_style = false;
    // Draw the cell under the cursor underlined (SGR 4) as well, where the
    // terminal's cursor cannot be given a colour and may not show on the
    // field's black.
    bool draw_cursor = false;
};

// The colours a terminal gets by its TERM and COLORTERM (either may be null):
// truecolor when COLORTERM says truecolor or 24bit; the 256-colour palette
// when TERM names a terminal that has it (*-256color, *-direct, and the
// common names of terminals that have it without saying so); otherwise, and
// for an unset or empty TERM, the terminal's 16 colours. Inside GNU screen,
// which passes on the COLORTERM of the terminal around it but cannot show
// 24-bit colour itself, COLORTERM is not looked at.
term_colours term_render_colours_for(const char* term, const char* colorterm, bool inside_screen);

// Whether the program runs inside GNU screen: STY is set, or TERM starts
// with "screen" and the program is not inside tmux (TMUX unset), which uses
// the same names.
bool term_render_inside_screen(const char* term, const char* sty, const char* tmux);

// Whether TERM says the terminal cannot show a screen: "dumb".
bool term_render_is_dumb(const char* term);

// The part of a window beyond the 80x25 cells that a frame paints black
// blank by blank; a larger window gets the rest from the clear alone, black
// where the terminal erases in the current colours.
constexpr int TERM_OUTSIDE_COLS_MAX = 512;
constexpr int TERM_OUTSIDE_ROWS_MAX = 256;

// Room for the largest frame: every cell a run of its own with a colour
// change and a change of character set, the outside of the window, plus
// the clear and the cursor.
constexpr int TERM_FRAME_MAX =
    2000 * 72 + TERM_OUTSIDE_COLS_MAX * TERM_OUTSIDE_ROWS_MAX + TERM_OUTSIDE_ROWS_MAX * 16 + 256;

// Chooses the output mode and takes the terminal to show nothing of ours: the
// next frame clears it and sends every cell.
void term_render_setup(const term_render_mode& mode);

// The mode from now on, for a terminal whose answers came late: other
// colours or another character set send the whole screen again; the rest
// changes the cursor and the frames that follow, not the cells shown.
void term_render_change_mode(const term_render_mode& mode);

// The window's size in cells. When it is larger than 80x25, every frame that
// sends the whole screen also paints the rest of the window black, as a PC
// monitor's border is.
void term_render_set_window(int rows, int cols);

// The terminal no longer shows the last frame (resized, resumed, or something
// else was drawn): the next frame clears it and sends every cell.
void term_render_invalidate();

// Builds the bytes that bring the terminal from shown, the frame it was sent
// last, to next, and takes next as shown. Without shown (null), or when the
// terminal no longer shows it (term_render_invalidate, another mode), the
// whole screen goes. Returns the length; *out points into a static buffer
// that stays valid until the next call. Nothing changed gives 0 bytes.
int term_render_frame(const pc_frame* next, const pc_frame* shown, const char** out);

// Room for the SGR sequences of one cell: colours, blink and underline.
constexpr int TERM_SGR_MAX = 64;

// The SGR sequences that select an attribute's colours and blink in the
// current mode: one, or in 24-bit colour two (foreground, then background),
// so that none has more than 10 parameters, as mlterm drops a longer one
// whole. Each frame uses it, and the tests.
int term_render_sgr(uint8_t attribute, char* out);

// The bytes that show a glyph in the current mode: its UTF-8 form; on a
// Latin-1 terminal its Latin-1 byte where it has one; otherwise a letter of
// the DEC Special Graphics set (term_render_glyph_is_line), a blank in the
// foreground colour (term_render_glyph_is_solid) or an ASCII stand-in.
// Returns 1 to 3.
int term_render_glyph(uint8_t glyph, char* out);
bool term_render_glyph_is_line(uint8_t glyph);
bool term_render_glyph_is_solid(uint8_t glyph);
