#include "screen/field_editor.h"

#include "screen/platform/pc.h"
#include "screen/scr.h"

// While a field is edited its buffer holds the working form: byte 0 is the
// length n and bytes 1 to n are the characters, so a text position is also
// its buffer index.

namespace {

// --- Editor state: one set for the whole program ----------------------------
uint8_t exit_char;    // exit key compared with character keys; 0 = none
uint8_t exit_scan;    // exit key compared with scan codes; 0 = none
uint8_t blank_tail;   // cell writer: write one blank cell behind the run
uint8_t bell_enabled; // beep_on as it was at entry
uint8_t first_col;    // 0-based column of the field's first cell
uint8_t last_col;     // 0-based column of the field's last cell
uint8_t to_upper;     // case direction while case_on is 1
uint8_t case_on;      // typed letters are case-converted
uint8_t max_len;      // longest text, and the field's width in cells
uint8_t edit_status;  // result code, left in scr_status
uint8_t cursor_pos;   // 1 = on the first character, n + 1 = behind the text

uint8_t cur_row;    // 0-based row of the field
uint8_t cur_col;    // 0-based column of the cursor
uint8_t field_attr; // attribute of every cell the editor writes
uint8_t* text;      // the caller's buffer, in the working form during the call

constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_CTRL_LEFT = 0x73;
constexpr uint8_t SCAN_CTRL_RIGHT = 0x74;
constexpr uint8_t SCAN_DELETE = 0x53;

uint8_t text_len() {
    return text[0];
}

bool is_blank(uint8_t position) {
    return text[position] == BLANK_CH;
}

// The terminator is looked for in no more than 255 bytes.
uint8_t zero_terminated_length(const uint8_t* buffer) {
    uint8_t n = 0;
    while (n < 255 && buffer[n] != 0) ++n;
    return n;
}

void to_working_form(uint8_t n) {
    if (n == 0) return;
    for (int i = n; i > 0; --i) text[i] = text[i - 1];
    text[0] = n;
}

void to_zero_terminated() {
    uint8_t n = text_len();
    if (n == 0) return; // byte 0 already terminates the empty text
    for (int i = 0; i < n; ++i) text[i] = text[i + 1];
    text[n] = 0;
}

void refuse() {
    if (bell_enabled) dos_bell();
}

void place_cursor() {
    bios_set_cursor_pos(0, cur_row, cur_col);
}

void write_cell(uint8_t position, uint8_t glyph) {
    bios_set_cursor_pos(0, cur_row, static_cast<uint8_t>(first_col + position - 1));
    bios_write_cells(0, glyph, field_attr, 1);
}

// Redraws positions from..to, each in its own cell; with blank_tail set it
// also blanks the position behind them, where a deleted text used to end.
void redraw(int from, int to) {
    for (int position = from; position <= to; ++position)
        write_cell(static_cast<uint8_t>(position), text[position]);
    if (blank_tail) {
        blank_tail = 0;
        uint8_t tail = static_cast<uint8_t>(to + 1);
        text[tail] = BLANK_CH;
        write_cell(tail, BLANK_CH);
    }
}

void move_cursor_to(uint8_t position) {
    cur_col = static_cast<uint8_t>(cur_col + position - cursor_pos);
    cursor_pos = position;
    place_cursor();
}

bool starts_word(uint8_t position) {
    return !is_blank(position) && (position == 1 || is_blank(position - 1));
}

// A blank right behind a word: where word right stops.
bool ends_word(uint8_t position) {
    return position > 1 && is_blank(position) && !is_blank(position - 1);
}

// With no word start in front of the cursor it goes to the first cell.
void word_left() {
    uint8_t q = static_cast<uint8_t>(cursor_pos - 1);
    while (q > 1 && !starts_word(q)) --q;
    move_cursor_to(q);
}

// Stops on the blank that ends a word, not on the next word's first letter;
// past the last word it goes behind the text, or onto its last character
// when the text fills the field.
void word_right() {
    uint8_t n = text_len();
    for (int q = cursor_pos + 1; q <= n; ++q) {
        if (ends_word(static_cast<uint8_t>(q))) {
            move_cursor_to(static_cast<uint8_t>(q));
            return;
        }
    }
    move_cursor_to(n < max_len ? static_cast<uint8_t>(n + 1) : n);
}

void insert_char(uint8_t c) {
    uint8_t p = cursor_pos;
    uint8_t n = text_len();
    for (int i = n; i >= p; --i) text[i + 1] = text[i];
    text[p] = c;
    text[0] = ++n;
    ++cursor_pos;
    ++cur_col;
    redraw(p, n);
    // The text has just filled the field: the cursor stays on its last character.
    if (cur_col > last_col) {
        cur_col = last_col;
        cursor_pos = max_len;
    }
    place_cursor();
}

void delete_char() {
    uint8_t p = cursor_pos;
    uint8_t n = text_len();
    for (int i = p; i < n; ++i) text[i] = text[i + 1];
    text[0] = --n;
    blank_tail = 1;
    redraw(p, n);
    place_cursor();
}

// Each handler returns true when the key ends the editing.
bool extended_key(uint8_t scan) {
    uint8_t n = text_len();
    if (exit_scan != 0 && scan == exit_scan) {
        edit_status = EDIT_EXIT_KEY;
        return true;
    }
    switch (scan) {
    case SCAN_LEFT:
        if (cursor_pos == 1)
            refuse();
        else
            move_cursor_to(static_cast<uint8_t>(cursor_pos - 1));
        break;
    case SCAN_RIGHT:
        if (cursor_pos == max_len || cursor_pos > n)
            refuse();
        else
            move_cursor_to(static_cast<uint8_t>(cursor_pos + 1));
        break;
    case SCAN_CTRL_LEFT:
        if (cursor_pos == 1)
            refuse();
        else
            word_left();
        break;
    case SCAN_CTRL_RIGHT:
        if (cursor_pos == max_len || cursor_pos == n + 1)
            refuse();
        else
            word_right();
        break;
    case SCAN_DELETE:
        if (cursor_pos > n)
            refuse();
        else
            delete_char();
        break;
    default: break; // Home, End, Insert, function keys: nothing, and no bell
    }
    return false;
}

uint8_t case_converted(uint8_t code) {
    if (!case_on) return code;
    if (to_upper && code >= 'a' && code <= 'z') return static_cast<uint8_t>(code - 0x20);
    if (!to_upper && code >= 'A' && code <= 'Z') return static_cast<uint8_t>(code + 0x20);
    return code;
}

bool character_key(uint8_t code) {
    // The exit key is compared as typed, before any case conversion.
    if (exit_char != 0 && code == exit_char) {
        edit_status = EDIT_EXIT_KEY;
        return true;
    }
    code = case_converted(code);
    if (code == ENTER_CH) return true;
    if (code == BACKSPACE_CH) {
        if (cursor_pos == 1) {
            refuse();
        } else {
            --cursor_pos;
            --cur_col;
            delete_char();
        }
    } else if (code < BLANK_CH || text_len() == max_len) {
        refuse(); // ESC, and Tab when it is not the exit key, among them
    } else {
        insert_char(code);
    }
    return false;
}

void key_loop() {
    for (;;) {
        uint8_t code = dos_read_key();
        bool done = code == 0 ? extended_key(dos_read_key()) : character_key(code);
        if (done) return;
    }
}

void take_case_mode(uint8_t mode) {
    case_on = 0;
    if (mode >= 0x61) mode = static_cast<uint8_t>(mode - 0x20);
    if (mode == 'U') {
        to_upper = 1;
        case_on = 1;
    } else if (mode == 'L') {
        to_upper = 0;
        case_on = 1;
    }
}

// Sets up the field; false when the editor returns at once, having drawn
// nothing and left the cursor where it was.
bool set_up_field(uint8_t column, uint8_t row, uint8_t maximum, uint8_t start, uint8_t n) {
    if (row == 0) return false;
    cur_row = static_cast<uint8_t>(row - 1);
    if (column == 0) return false;
    first_col = static_cast<uint8_t>(column - 1);
    max_len = maximum;
    if (max_len == 0) return false;
    last_col = static_cast<uint8_t>(first_col + max_len - 1);
    if (n > max_len) {
        edit_status = EDIT_TOO_LONG;
        return false;
    }
    // Any start behind the text, 255 included, puts the cursor just behind it.
    cursor_pos = start >= n ? static_cast<uint8_t>(n + 1) : static_cast<uint8_t>(start + 1);
    cur_col = static_cast<uint8_t>(first_col + cursor_pos - 1);
    // Only a text that fills the field with start at least n gets here.
    return cur_col <= last_col;
}

} // namespace

void edit_field(uint8_t* buffer, uint16_t column, uint16_t row, uint16_t attribute,
                uint16_t max_length, uint16_t start, uint16_t exit_key, uint16_t exit_key_is_char,
                uint16_t case_mode) {
    bell_enabled = beep_on;
    text = buffer;
    field_attr = static_cast<uint8_t>(attribute);
    uint8_t n = zero_terminated_length(buffer);
    edit_status = EDIT_DONE;
    exit_char = 0;
    exit_scan = 0;
    if (static_cast<uint8_t>(exit_key_is_char) != 0)
        exit_char = static_cast<uint8_t>(exit_key);
    else
        exit_scan = static_cast<uint8_t>(exit_key);
    take_case_mode(static_cast<uint8_t>(case_mode));

    // An early return leaves the buffer untouched, so a text longer than the
    // field is never moved and no byte past it is written.
    if (set_up_field(static_cast<uint8_t>(column), static_cast<uint8_t>(row),
                     static_cast<uint8_t>(max_length), static_cast<uint8_t>(start), n)) {
        to_working_form(n);
        place_cursor();
        key_loop();
        to_zero_terminated();
    }
    scr_status = edit_status;
}
