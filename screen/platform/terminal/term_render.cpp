#include "screen/platform/terminal/term_render.h"

#include <cstring>

#include "screen/platform/cp437.h"
#include "screen/platform/pc.h"
#include "screen/platform/terminal/cga_colours.h"

namespace {

constexpr int UNKNOWN = -1;
// The colours of a solid cell (the full block without UTF-8): this plus the
// foreground colour, which is its background as well.
constexpr int SOLID_COLOURS = 0x100;
// Added to the colours of the cell drawn as the cursor: underlined.
constexpr int UNDERLINED = 0x200;
constexpr uint8_t BLACK_ATTRIBUTE = 0x00;

term_render_mode mode;
// The terminal shows the frame it was sent last, as the PC keeps it: the
// next frame may send only what changed since.
bool terminal_current;
int window_rows = SCREEN_ROWS;
int window_cols = SCREEN_COLS;
int terminal_attr;       // colours the terminal draws with now (an attribute), or UNKNOWN
int terminal_line_set;   // 1 DEC Special Graphics in G0, 0 ASCII, or UNKNOWN
int terminal_cursor_vis; // 1 shown, 0 hidden, or UNKNOWN
int terminal_cursor_style;
int terminal_cursor_colour; // PC colour number, or UNKNOWN
int terminal_cursor_row;
int terminal_cursor_col;
// The cell drawn underlined as the cursor: shown now, and in the frame being
// built; -1 for none.
int drawn_cursor_cell = -1;
int wanted_cursor_cell = -1;

char frame[TERM_FRAME_MAX];
int frame_len;

void put(const char* bytes, int len) {
    std::memcpy(frame + frame_len, bytes, static_cast<size_t>(len));
    frame_len += len;
}
void put_text(const char* text) {
    put(text, static_cast<int>(std::strlen(text)));
}

int write_number(int value, char* out) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

void put_number(int value) {
    frame_len += write_number(value, frame + frame_len);
}

void put_cursor_position(int row0, int col0) {
    put_text("\x1b[");
    put_number(row0 + 1);
    put_text(";");
    put_number(col0 + 1);
    put_text("H");
}

// Brings the terminal to the colours of an attribute or of a solid cell.
void use_colours(int colours);

// 38 or 48 and the colour in the current mode's extended form.
int put_colour_params(char* out, int base, const cga_colour& c) {
    int n = write_number(base, out);
    if (mode.colours == term_colours::indexed256) {
        std::memcpy(out + n, ";5;", 3);
        n += 3;
        return n + write_number(c.indexed, out + n);
    }
    std::memcpy(out + n, ";2;", 3);
    n += 3;
    n += write_number(c.r, out + n);
    out[n++] = ';';
    n += write_number(c.g, out + n);
    out[n++] = ';';
    n += write_number(c.b, out + n);
    return n;
}

// The letter of the DEC Special Graphics set that draws a glyph, or 0. Double
// lines take their single form, which is all the set has; the shades take
// its checkerboard.
char line_letter(uint8_t glyph) {
    switch (glyph) {
    case 0xC4:
    case 0xCD: return 'q'; // horizontal
    case 0xB3:
    case 0xBA: return 'x'; // vertical
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6: return 'l'; // top left
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7: return 'k'; // top right
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3: return 'm'; // bottom left
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD: return 'j'; // bottom right
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7: return 't'; // tee pointing right
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6: return 'u'; // tee pointing left
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2: return 'w'; // tee pointing down
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0: return 'v'; // tee pointing up
    case 0xC5:
    case 0xCE:
    case 0xD8:
    case 0xD7: return 'n'; // crossing
    case 0xB0:
    case 0xB1:
    case 0xB2: return 'a'; // shades
    case 0x04: return '`'; // diamond
    case 0xF8: return 'f'; // degree
    case 0xF1: return 'g'; // plus or minus
    case 0xF3: return 'y'; // less than or equal
    case 0xF2: return 'z'; // greater than or equal
    case 0xE3: return '{'; // pi
    case 0x9C: return '}'; // pound
    case 0x07:
    case 0xF9:
    case 0xFA: return '~'; // the dots in the middle of the cell
    default: return 0;
    }
}

constexpr uint8_t FULL_BLOCK = 0xDB;

// The Latin-1 byte of a glyph that Latin-1 has, or 0: its code point, read
// from its UTF-8 form, is U+00A0 to U+00FF.
char latin1_byte(uint8_t glyph) {
    char utf8[4];
    if (cp437_to_utf8(glyph, utf8) != 2) return 0;
    uint32_t cp =
        ((static_cast<uint8_t>(utf8[0]) & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[1]) & 0x3Fu);
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(cp);
    return 0;
}

// What a terminal without UTF-8 is sent for a glyph outside ASCII that
// neither its character set nor the line set has: blocks as #, arrows as
// the nearest ASCII sign, every other glyph as ?. No multi-byte byte goes out.
char ascii_stand_in(uint8_t glyph) {
    switch (glyph) {
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xFE: return '#';
    case 0x10:
    case 0x1A: return '>';
    case 0x11:
    case 0x1B: return '<';
    case 0x18:
    case 0x1E: return '^';
    case 0x19:
    case 0x1F: return 'v';
    case 0xFF: return ' ';
    default: return '?';
    }
}

bool ends_with(const char* text, const char* end) {
    size_t text_len = std::strlen(text);
    size_t end_len = std::strlen(end);
    return text_len >= end_len && std::strcmp(text + text_len - end_len, end) == 0;
}

// A cell is sent again when it changed, and when the drawn cursor comes to
// it or leaves it. Without the frame shown, every cell is sent.
bool cell_changed(const uint8_t* cells, const uint8_t* shown, int cell) {
    return !shown || cells[2 * cell] != shown[2 * cell] ||
           cells[2 * cell + 1] != shown[2 * cell + 1] ||
           (cell == drawn_cursor_cell) != (cell == wanted_cursor_cell);
}

void use_line_set(bool lines) {
    int wanted = lines ? 1 : 0;
    if (terminal_line_set == wanted) return;
    put_text(lines ? "\x1b(0" : "\x1b(B");
    terminal_line_set = wanted;
}

void put_cell(uint8_t glyph, uint8_t attribute, bool underlined) {
    bool solid = term_render_glyph_is_solid(glyph);
    int colours = solid ? SOLID_COLOURS | (attribute & 0x0F) : attribute;
    use_colours(underlined ? colours | UNDERLINED : colours);
    if (mode.charset != term_charset::utf8) use_line_set(term_render_glyph_is_line(glyph));
    frame_len += term_render_glyph(glyph, frame + frame_len);
}

// Sends the changed cells, each run after an explicit cursor position so
// that a glyph the terminal draws wider cannot move the cells behind it.
bool put_changed_cells(const uint8_t* cells, const uint8_t* shown) {
    bool wrote = false;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        bool in_run = false;
        for (int col = 0; col < SCREEN_COLS; ++col) {
            int cell = row * SCREEN_COLS + col;
            if (!cell_changed(cells, shown, cell)) {
                in_run = false;
                continue;
            }
            if (!in_run) put_cursor_position(row, col);
            in_run = true;
            wrote = true;
            put_cell(cells[2 * cell], cells[2 * cell + 1], cell == wanted_cursor_cell);
        }
    }
    return wrote;
}

void put_blanks(int count) {
    static const char BLANKS[] = "                                                                ";
    constexpr int BLANKS_LEN = sizeof BLANKS - 1;
    for (; count > 0; count -= BLANKS_LEN) put(BLANKS, count < BLANKS_LEN ? count : BLANKS_LEN);
}

// The window beyond the 80x25 cells in black blanks: what is right of them
// on their rows, then the rows below.
void put_outside() {
    int rows = window_rows < TERM_OUTSIDE_ROWS_MAX ? window_rows : TERM_OUTSIDE_ROWS_MAX;
    int cols = window_cols < TERM_OUTSIDE_COLS_MAX ? window_cols : TERM_OUTSIDE_COLS_MAX;
    if (rows <= SCREEN_ROWS && cols <= SCREEN_COLS) return;
    use_colours(BLACK_ATTRIBUTE);
    if (mode.charset != term_charset::utf8) use_line_set(false);
    for (int row0 = 0; row0 < rows; ++row0) {
        int first_col0 = row0 < SCREEN_ROWS ? SCREEN_COLS : 0;
        if (first_col0 >= cols) continue;
        put_cursor_position(row0, first_col0);
        put_blanks(cols - first_col0);
    }
}

// OSC 12 with the exact colour, as rgb:rr/gg/bb.
void put_cursor_colour(int pc_colour) {
    static const char HEX[] = "0123456789abcdef";
    const cga_colour& c = CGA_COLOURS[pc_colour];
    char text[] = "\x1b]12;rgb:rr/gg/bb\x1b\\";
    for (int i = 0; i < 3; ++i) {
        uint8_t channel = i == 0 ? c.r : (i == 1 ? c.g : c.b);
        text[9 + 3 * i] = HEX[channel >> 4];
        text[10 + 3 * i] = HEX[channel & 0x0F];
    }
    put_text(text);
}

bool cursor_visible(uint8_t row0, uint8_t col0, uint8_t top, uint8_t bottom) {
    return !cursor_shape_hides(top, bottom) && row0 < SCREEN_ROWS && col0 < SCREEN_COLS;
}

void place_cursor(bool always, uint8_t row0, uint8_t col0) {
    if (!always && row0 == terminal_cursor_row && col0 == terminal_cursor_col) return;
    put_cursor_position(row0, col0);
    terminal_cursor_row = row0;
    terminal_cursor_col = col0;
}

void put_cursor(const uint8_t* cells, bool cells_written, uint8_t row0, uint8_t col0, uint8_t top,
                uint8_t bottom) {
    bool visible = cursor_visible(row0, col0, top, bottom);
    // A drawn cursor stands in for the terminal's, which stays hidden on its
    // cell, where input methods and screen readers look for it.
    if (!visible || mode.draw_cursor) {
        if (terminal_cursor_vis != 0) put_text("\x1b[?25l");
        terminal_cursor_vis = 0;
        if (visible) place_cursor(cells_written, row0, col0);
        return;
    }
    // DECSCUSR: 4 a steady underline, 2 a steady block.
    int style = (top == CURSOR_UNDERLINE_TOP && bottom == CURSOR_UNDERLINE_BOTTOM) ? 4 : 2;
    if (mode.cursor_style && style != terminal_cursor_style) {
        put_text("\x1b[");
        put_number(style);
        put_text(" q");
        terminal_cursor_style = style;
    }
    int colour = cells[2 * (row0 * SCREEN_COLS + col0) + 1] & 0x0F;
    if (mode.cursor_colour && colour != terminal_cursor_colour) {
        put_cursor_colour(colour);
        terminal_cursor_colour = colour;
    }
    place_cursor(cells_written || terminal_cursor_vis != 1, row0, col0);
    if (terminal_cursor_vis != 1) put_text("\x1b[?25h");
    terminal_cursor_vis = 1;
}

} // namespace

term_colours term_render_colours_for(const char* term, const char* colorterm, bool inside_screen) {
    if (colorterm && !inside_screen &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return term_colours::truecolor;
    if (!term) return term_colours::ansi16;
    if (std::strstr(term, "-256color") || ends_with(term, "-direct"))
        return term_colours::indexed256;
    // Terminals with 256 colours whose own terminal type does not say so.
    static const char* const NAMED_256[] = {"xterm-kitty", "alacritty",     "foot",    "foot-extra",
                                            "wezterm",     "xterm-ghostty", "contour", "mlterm"};
    for (const char* name : NAMED_256)
        if (std::strcmp(term, name) == 0) return term_colours::indexed256;
    return term_colours::ansi16;
}

bool term_render_inside_screen(const char* term, const char* sty, const char* tmux) {
    if (sty && *sty) return true;
    bool inside_tmux = tmux && *tmux;
    return !inside_tmux && term && std::strncmp(term, "screen", 6) == 0;
}

bool term_render_is_dumb(const char* term) {
    return term && std::strcmp(term, "dumb") == 0;
}

void term_render_setup(const term_render_mode& new_mode) {
    mode = new_mode;
    term_render_invalidate();
}

void term_render_change_mode(const term_render_mode& new_mode) {
    bool cells_differ = new_mode.colours != mode.colours || new_mode.charset != mode.charset;
    mode = new_mode;
    if (cells_differ) {
        term_render_invalidate();
        return;
    }
    // Sent again by the next frame where the mode lets it.
    terminal_cursor_style = UNKNOWN;
    terminal_cursor_colour = UNKNOWN;
}

void term_render_set_window(int rows, int cols) {
    window_rows = rows;
    window_cols = cols;
}

void term_render_invalidate() {
    terminal_current = false;
    terminal_attr = UNKNOWN;
    terminal_line_set = UNKNOWN;
    terminal_cursor_vis = UNKNOWN;
    terminal_cursor_style = UNKNOWN;
    terminal_cursor_colour = UNKNOWN;
    terminal_cursor_row = UNKNOWN;
    terminal_cursor_col = UNKNOWN;
    drawn_cursor_cell = -1;
}

namespace {

int copy_text(char* out, const char* text) {
    size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    return static_cast<int>(len);
}

// The SGR sequences of a foreground and a background (both 0 to 15), blink
// and underline. The longest is "0;5;4;38;5;n;48;5;n", nine parameters; in
// 24-bit colour the background goes in a sequence of its own.
int sgr_sequences(int fg, int bg, bool blink, bool underlined, char* out) {
    int n = copy_text(out, "\x1b[0");
    if (blink) n += copy_text(out + n, ";5");
    if (underlined) n += copy_text(out + n, ";4");
    out[n++] = ';';
    const cga_colour& fg_colour = CGA_COLOURS[fg];
    const cga_colour& bg_colour = CGA_COLOURS[bg];
    if (mode.colours != term_colours::ansi16) {
        n += put_colour_params(out + n, 38, fg_colour);
        if (mode.colours == term_colours::truecolor)
            n += copy_text(out + n, "m\x1b[");
        else
            out[n++] = ';';
        n += put_colour_params(out + n, 48, bg_colour);
    } else {
        int ansi_fg = fg_colour.ansi;
        n += write_number(ansi_fg < 8 ? 30 + ansi_fg : 90 + ansi_fg - 8, out + n);
        out[n++] = ';';
        int ansi_bg = bg_colour.ansi;
        n += write_number(ansi_bg < 8 ? 40 + ansi_bg : 100 + ansi_bg - 8, out + n);
    }
    out[n++] = 'm';
    return n;
}

void use_colours(int colours) {
    if (colours == terminal_attr) return;
    bool underlined = colours & UNDERLINED;
    if (colours & SOLID_COLOURS) {
        int colour = colours & 0x0F;
        frame_len += sgr_sequences(colour, colour, false, underlined, frame + frame_len);
    } else {
        int attribute = colours & 0xFF;
        frame_len += sgr_sequences(attribute & 0x0F, (attribute >> 4) & 0x07, attribute & 0x80,
                                   underlined, frame + frame_len);
    }
    terminal_attr = colours;
}

} // namespace

int term_render_sgr(uint8_t attribute, char* out) {
    return sgr_sequences(attribute & 0x0F, (attribute >> 4) & 0x07, attribute & 0x80, false, out);
}

bool term_render_glyph_is_line(uint8_t glyph) {
    if (mode.charset == term_charset::utf8) return false;
    if (mode.charset == term_charset::latin1 && latin1_byte(glyph)) return false;
    return line_letter(glyph) != 0;
}

bool term_render_glyph_is_solid(uint8_t glyph) {
    return mode.charset != term_charset::utf8 && glyph == FULL_BLOCK;
}

int term_render_glyph(uint8_t glyph, char* out) {
    int len = cp437_to_utf8(glyph, out);
    if (len == 1 || mode.charset == term_charset::utf8) return len;
    char latin1 = mode.charset == term_charset::latin1 ? latin1_byte(glyph) : 0;
    if (latin1)
        out[0] = latin1;
    else if (term_render_glyph_is_line(glyph))
        out[0] = line_letter(glyph);
    else if (term_render_glyph_is_solid(glyph))
        out[0] = ' ';
    else
        out[0] = ascii_stand_in(glyph);
    return 1;
}

int term_render_frame(const pc_frame* next, const pc_frame* shown, const char** out) {
    const uint8_t* cells = next->cells;
    uint8_t row0 = next->cursor_row0;
    uint8_t col0 = next->cursor_col0;
    uint8_t shape_top = next->cursor_shape_top;
    uint8_t shape_bottom = next->cursor_shape_bottom;
    frame_len = 0;
    wanted_cursor_cell = mode.draw_cursor && cursor_visible(row0, col0, shape_top, shape_bottom)
                             ? row0 * SCREEN_COLS + col0
                             : -1;
    if (mode.synchronized) put_text("\x1b[?2026h");
    int start = frame_len;
    bool whole = !shown || !terminal_current;
    if (whole) {
        // Whatever the terminal held outside the 80x25 cells goes too, black
        // where the terminal erases in the current colours.
        terminal_attr = UNKNOWN;
        use_colours(BLACK_ATTRIBUTE);
        put_text("\x1b[H\x1b[2J");
    }
    // Without synchronized output the cursor would be seen hopping along the
    // runs; it stays hidden while they are drawn.
    bool hide_while_drawing = !mode.synchronized && terminal_cursor_vis == 1;
    int before_cells = frame_len;
    if (hide_while_drawing) put_text("\x1b[?25l");
    bool cells_written = put_changed_cells(cells, whole ? nullptr : shown->cells);
    if (whole) put_outside();
    if (!cells_written) {
        frame_len = before_cells;
    } else if (hide_while_drawing) {
        terminal_cursor_vis = 0;
    }
    // Whatever the terminal is sent after the frame reads as ASCII.
    if (terminal_line_set == 1) use_line_set(false);
    put_cursor(cells, cells_written, row0, col0, shape_top, shape_bottom);
    terminal_current = true;
    drawn_cursor_cell = wanted_cursor_cell;
    if (frame_len == start)
        frame_len = 0;
    else if (mode.synchronized)
        put_text("\x1b[?2026l");
    *out = frame;
    return frame_len;
}
