#include "screen/platform/terminal/term_render.h"

#include <cstring>

#include "screen/platform/cp437.h"
#include "screen/platform/pc.h"
#include "screen/platform/terminal/cga_colours.h"

namespace {

constexpr int UNKNOWN = -1;

term_render_mode mode;
uint8_t shown[SCREEN_BYTES];
bool shown_valid;
int terminal_attr;       // colours the terminal draws with now, or UNKNOWN
int terminal_cursor_vis; // 1 shown, 0 hidden, or UNKNOWN
int terminal_cursor_style;
int terminal_cursor_row;
int terminal_cursor_col;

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

void put_attribute(uint8_t attribute) {
    put_text("\x1b[");
    frame_len += term_render_sgr_params(attribute, frame + frame_len);
    put_text("m");
}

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

// What a terminal without UTF-8 is sent for a glyph outside ASCII: frames as
// + - |, blocks and shades as #, arrows as the nearest ASCII sign, every other
// glyph as ?. The shape of the screen stays; no multi-byte byte goes out.
char ascii_stand_in(uint8_t glyph) {
    switch (glyph) {
    case 0xC4:
    case 0xCD: return '-';
    case 0xB3:
    case 0xBA: return '|';
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xDB:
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
    case 0x07:
    case 0xF9:
    case 0xFA: return '.';
    case 0xFF: return ' ';
    default: break;
    }
    if (glyph >= 0xB4 && glyph <= 0xDA) return '+';
    return '?';
}

bool ends_with(const char* text, const char* end) {
    size_t text_len = std::strlen(text);
    size_t end_len = std::strlen(end);
    return text_len >= end_len && std::strcmp(text + text_len - end_len, end) == 0;
}

bool cell_changed(const uint8_t* cells, int cell) {
    return !shown_valid || cells[2 * cell] != shown[2 * cell] ||
           cells[2 * cell + 1] != shown[2 * cell + 1];
}

// Sends the changed cells, each run after an explicit cursor position so
// that a glyph the terminal draws wider cannot move the cells behind it.
bool put_changed_cells(const uint8_t* cells) {
    bool wrote = false;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        bool in_run = false;
        for (int col = 0; col < SCREEN_COLS; ++col) {
            int cell = row * SCREEN_COLS + col;
            if (!cell_changed(cells, cell)) {
                in_run = false;
                continue;
            }
            if (!in_run) put_cursor_position(row, col);
            in_run = true;
            wrote = true;
            uint8_t attribute = cells[2 * cell + 1];
            if (attribute != terminal_attr) {
                put_attribute(attribute);
                terminal_attr = attribute;
            }
            frame_len += term_render_glyph(cells[2 * cell], frame + frame_len);
        }
    }
    return wrote;
}

void put_cursor(bool cells_written, uint8_t row0, uint8_t col0, uint8_t top, uint8_t bottom) {
    bool visible = !cursor_shape_hides(top, bottom) && row0 < SCREEN_ROWS && col0 < SCREEN_COLS;
    if (!visible) {
        if (terminal_cursor_vis != 0) put_text("\x1b[?25l");
        terminal_cursor_vis = 0;
        return;
    }
    // DECSCUSR: 4 a steady underline, 2 a steady block.
    int style = (top == CURSOR_UNDERLINE_TOP && bottom == CURSOR_UNDERLINE_BOTTOM) ? 4 : 2;
    if (style != terminal_cursor_style) {
        put_text("\x1b[");
        put_number(style);
        put_text(" q");
        terminal_cursor_style = style;
    }
    if (cells_written || row0 != terminal_cursor_row || col0 != terminal_cursor_col ||
        terminal_cursor_vis != 1) {
        put_cursor_position(row0, col0);
        terminal_cursor_row = row0;
        terminal_cursor_col = col0;
    }
    if (terminal_cursor_vis != 1) put_text("\x1b[?25h");
    terminal_cursor_vis = 1;
}

} // namespace

term_colours term_render_colours_for(const char* term, const char* colorterm) {
    if (colorterm &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return term_colours::truecolor;
    if (!term) return term_colours::ansi16;
    if (std::strstr(term, "-256color") || ends_with(term, "-direct"))
        return term_colours::indexed256;
    // Terminals with 256 colours whose own terminal type does not say so.
    static const char* const NAMED_256[] = {"xterm-kitty", "alacritty",     "foot",   "foot-extra",
                                            "wezterm",     "xterm-ghostty", "contour"};
    for (const char* name : NAMED_256)
        if (std::strcmp(term, name) == 0) return term_colours::indexed256;
    return term_colours::ansi16;
}

bool term_render_is_dumb(const char* term) {
    return term && std::strcmp(term, "dumb") == 0;
}

void term_render_setup(const term_render_mode& new_mode) {
    mode = new_mode;
    term_render_invalidate();
}

void term_render_invalidate() {
    shown_valid = false;
    terminal_attr = UNKNOWN;
    terminal_cursor_vis = UNKNOWN;
    terminal_cursor_style = UNKNOWN;
    terminal_cursor_row = UNKNOWN;
    terminal_cursor_col = UNKNOWN;
}

int term_render_sgr_params(uint8_t attribute, char* out) {
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 0x07;
    int n = 0;
    out[n++] = '0';
    if (attribute & 0x80) {
        std::memcpy(out + n, ";5", 2);
        n += 2;
    }
    out[n++] = ';';
    const cga_colour& fg_colour = CGA_COLOURS[fg];
    const cga_colour& bg_colour = CGA_COLOURS[bg];
    if (mode.colours != term_colours::ansi16) {
        n += put_colour_params(out + n, 38, fg_colour);
        out[n++] = ';';
        n += put_colour_params(out + n, 48, bg_colour);
        return n;
    }
    int ansi_fg = fg_colour.ansi;
    n += write_number(ansi_fg < 8 ? 30 + ansi_fg : 90 + ansi_fg - 8, out + n);
    out[n++] = ';';
    n += write_number(40 + bg_colour.ansi, out + n);
    return n;
}

int term_render_glyph(uint8_t glyph, char* out) {
    int len = cp437_to_utf8(glyph, out);
    if (len > 1 && !mode.utf8) {
        out[0] = ascii_stand_in(glyph);
        return 1;
    }
    return len;
}

int term_render_frame(const uint8_t* cells, uint8_t row0, uint8_t col0, uint8_t shape_top,
                      uint8_t shape_bottom, const char** out) {
    frame_len = 0;
    if (mode.synchronized) put_text("\x1b[?2026h");
    int start = frame_len;
    if (!shown_valid) {
        // Whatever the terminal held outside the 80x25 cells goes too.
        put_text("\x1b[0m\x1b[H\x1b[2J");
        terminal_attr = UNKNOWN;
    }
    // Without synchronized output the cursor would be seen hopping along the
    // runs; it stays hidden while they are drawn.
    bool hide_while_drawing = !mode.synchronized && terminal_cursor_vis == 1;
    int before_cells = frame_len;
    if (hide_while_drawing) put_text("\x1b[?25l");
    bool cells_written = put_changed_cells(cells);
    if (!cells_written) {
        frame_len = before_cells;
    } else if (hide_while_drawing) {
        terminal_cursor_vis = 0;
    }
    put_cursor(cells_written, row0, col0, shape_top, shape_bottom);
    std::memcpy(shown, cells, SCREEN_BYTES);
    shown_valid = true;
    if (frame_len == start)
        frame_len = 0;
    else if (mode.synchronized)
        put_text("\x1b[?2026l");
    *out = frame;
    return frame_len;
}
