// The field editor driven by key scripts on the in-memory PC: the text it
// returns, the cells it writes, where the cursor goes and when the bell rings.

#include "screen/field_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/screen_fixture.h"

namespace {

// Columns and rows are 1-based here, as in scr_fill('.', 1, 1, 80, 25). With the default length of
// 12 the field covers columns 10 to 21, leaving backdrop on both sides for check() to inspect.
constexpr uint8_t FIELD_COL = 10;
constexpr uint8_t FIELD_ROW = 5;
constexpr uint8_t FIELD_ATTR = BLACK_ON_CYAN;
constexpr uint8_t BACKDROP_ATTR = BLUE_ON_BLUE;
// No script or start text in these tests contains this byte, so a guard byte that has changed
// shows a write by the editor and not a piece of the text.
constexpr uint8_t GUARD = 0xEE;
// The same number as the letter 'D'. The exit key cases use this to show that a scan code and a
// character of equal value are told apart.
constexpr uint8_t SCAN_F10 = 0x44;

// A key script written as text: characters stand for themselves, and keys
// with names stand in braces: {L} {R} {CL} {CR} (Ctrl+arrows) {DEL} {HOME}
// {END} {INS} {F1} {F10} are extended keys; {BS} {TAB} {ESC} {ENTER} are the
// character codes of those keys.
struct named_key {
    std::string_view name;
    // True when the key arrives as two codes, a 0 and then its scan code; false when the code
    // stands alone as a character.
    bool extended;
    uint8_t code;
};
constexpr named_key NAMED_KEYS[] = {
    {"L", true, 0x4B},    {"R", true, 0x4D},       {"CL", true, 0x73},  {"CR", true, 0x74},
    {"DEL", true, 0x53},  {"HOME", true, 0x47},    {"END", true, 0x4F}, {"INS", true, 0x52},
    {"F1", true, 0x3B},   {"F10", true, SCAN_F10}, {"BS", false, 0x08}, {"TAB", false, 0x09},
    {"ESC", false, 0x1B}, {"ENTER", false, 0x0D},
};

// The codes of a script, and the index of the code where each key begins.
struct key_script {
    std::vector<uint8_t> codes;
    // For "{R}A" the codes are 0, 0x4D, 0x41 and the starts are 0 and 2. Index 1 is missing
    // because it lies inside the arrow key.
    std::vector<size_t> key_starts;
};

// Walks the script once, taking either one plain character or one braced name per round. A '{'
// must have its '}', because the scan resumes one place behind the brace it finds. A literal '{'
// cannot be written in such a script; a test that types one has to use mem_pc_script_text.
key_script parse_keys(std::string_view script) {
    key_script out;
    size_t i = 0;
    while (i < script.size()) {
        // Noted before the key's codes are added, so that the index is that of its first code, the
        // 0 in the case of an extended key.
        out.key_starts.push_back(out.codes.size());
        if (script[i] != '{') {
            out.codes.push_back(static_cast<uint8_t>(script[i++]));
            continue;
        }
        size_t close = script.find('}', i);
        std::string_view name = script.substr(i + 1, close - i - 1);
        i = close + 1;
        bool known = false;
        for (const named_key& key : NAMED_KEYS) {
            if (key.name != name) continue;
            if (key.extended) out.codes.push_back(0);
            out.codes.push_back(key.code);
            known = true;
        }
        // ADD_FAILURE marks the test as failed but does not stop it: parsing goes on, and the
        // unknown key adds no code to the script.
        if (!known) ADD_FAILURE() << "unknown key {" << name << "} in script";
    }
    return out;
}

// GoogleTest builds the test's name from this, so the case names must be unique within one
// instantiation and hold only letters, digits and underscores.
template <class T> std::string case_name(const ::testing::TestParamInfo<T>& param_info) {
    return param_info.param.name;
}

// One run of the editor and what must be true afterwards. A case names only the members that
// differ from the defaults, and designated initializers must follow the order of declaration, so a
// new member has to be placed with the existing tables in mind.
struct edit_case {
    const char* name;
    const char* start_text = "";
    // An offset into the text counted from 0, whereas cursor and trace count cells from 1: start 5
    // puts the cursor on position 6.
    uint8_t start = 0;
    const char* keys = "{ENTER}";
    const char* text = ""; // returned
    int cursor = 1;        // final field position of the cursor: 1 = the first cell
    int bells = 0;
    uint8_t status = EDIT_DONE;
    // Cursor position before each key, the first one at entry; empty: not checked.
    std::vector<int> trace = {};
    const char* cells = nullptr; // the field's cells at the end; null: the text
    const char* shown = nullptr; // the field's cells before the call; null: start_text
    // Counted in codes, not keys: an unread {F10} would count as 2, an unread {ENTER} as 1.
    int keys_left = 0;           // codes of the script that must stay unread
    uint8_t column = FIELD_COL;
    uint8_t max_length = 12;
    uint8_t case_mode = 'U';
    uint8_t exit_key = TAB_CH;
    // 1 compares exit_key with character codes, 0 with the scan codes of extended keys.
    uint8_t exit_key_is_char = 1;
    uint8_t beep = 1;
    // GoogleTest finds this through the argument's type and prints the name in its messages in
    // place of the struct's raw bytes.
    friend void PrintTo(const edit_case& c, std::ostream* out) { *out << c.name; }
};

// Gives a full row of cells for a text: "AB" at width 12 becomes AB and ten spaces. A text longer
// than the width would be cut to it.
std::string padded(const char* text, size_t width) {
    std::string cells(text);
    cells.resize(width, ' ');
    return cells;
}

class field_editor_test : public pc_screen_test {
  protected:
    uint8_t buffer[64];
    std::vector<int> trace;

    // Draws a backdrop and the field as the caller would, with its current
    // text, and puts the text in a buffer with a guard region behind it.
    void prepare(const edit_case& c) {
        // The backdrop goes first, since it covers the whole screen and would wipe out the field.
        scr_fill('.', 1, 1, 80, 25, BACKDROP_ATTR);
        std::string shown = padded(c.shown ? c.shown : c.start_text, c.max_length);
        scr_put_text(shown.c_str(), c.column, FIELD_ROW, FIELD_ATTR);
        // The guard fills the whole buffer before the text is copied in, so the bytes behind the
        // terminator keep the guard value until something writes there.
        std::memset(buffer, GUARD, sizeof buffer);
        std::memcpy(buffer, c.start_text, std::strlen(c.start_text) + 1);
        // Has to be set before edit_field is called, because the editor takes the bell setting at
        // entry.
        beep_on = c.beep;
    }

    // Prepares the screen and buffer, queues the script and installs the cursor recorder before
    // calling the editor, which then takes its keys from the queue. The results are left in the
    // buffer, the screen and trace for check() to compare.
    void run(const edit_case& c) {
        prepare(c);
        key_script script = parse_keys(c.keys);
        mem_pc_script(script.codes);
        int total = static_cast<int>(script.codes.size());
        // Turns the codes still queued into the number already read, and records the cursor only
        // when that number is the start of a key. With "{R}A" the counts 0 and 2 are recorded,
        // while a wait after the lone 0 of the arrow is passed over. The callback holds c by
        // reference, so the case must outlive the edit.
        mem_pc_on_wait([this, script, total, &c] {
            size_t read = static_cast<size_t>(total - mem_pc_script_left());
            for (size_t start : script.key_starts)
                if (start == read) trace.push_back(mem_pc_cursor_column() - c.column + 1);
        });
        edit_field(buffer, c.column, FIELD_ROW, FIELD_ATTR, c.max_length, c.start, c.exit_key,
                   c.exit_key_is_char, c.case_mode);
    }

    void check(const edit_case& c) {
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer), c.text);
        EXPECT_EQ(scr_status, c.status);
        EXPECT_EQ(mem_pc_bells(), c.bells);
        EXPECT_EQ(mem_pc_cursor_row(), FIELD_ROW);
        // Turns the field position back into a screen column: position 11 in a field at column 69
        // is column 79.
        EXPECT_EQ(mem_pc_cursor_column(), c.column + c.cursor - 1);
        EXPECT_EQ(mem_pc_script_left(), c.keys_left);
        // An empty trace in the case means that the path of the cursor is not compared, only its
        // final place.
        if (!c.trace.empty()) {
            EXPECT_EQ(trace, c.trace);
        }
        // The cells normally show the returned text with blanks up to the field's width. Cases
        // that start from a stale display give their own cells, since there the screen and the
        // text differ on purpose.
        std::string cells = padded(c.cells ? c.cells : c.text, c.max_length);
        // The attribute mask is sized by the code page bytes, one per cell; the UTF-8 form of the
        // same text can be longer.
        EXPECT_TRUE(screen_rect_is(c.column, FIELD_ROW, {cp437_as_utf8(cells)},
                                   {std::string(cells.size(), 'f')}, {{'f', FIELD_ATTR}}));
        // For a field in column 1 the range runs from 1 to 0 and the expected string is empty.
        EXPECT_EQ(mem_pc_row_text(FIELD_ROW, 1, c.column - 1), std::string(c.column - 1, '.'));
        // For the default field this is columns 22 to 80, 80 - 10 - 12 + 1 = 59 dots. A field at
        // column 69 ends on column 80, which leaves none.
        EXPECT_EQ(mem_pc_row_text(FIELD_ROW, c.column + c.max_length, 80),
                  std::string(80 - c.column - c.max_length + 1, '.'));
        // The editor may use max_length bytes and a terminator, 13 for the default field. From
        // there to the end of the buffer the guard must be intact; the loop stops at the first
        // byte that is not.
        size_t used = std::max<size_t>(c.max_length, std::strlen(c.start_text)) + 1;
        for (size_t i = used; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], GUARD) << "byte " << i << " behind the buffer was written";
    }
};

// The parameter is added here and not in field_editor_test, so that the plain TEST_F tests further
// down can share the base fixture without having one.
class field_editor_keys : public field_editor_test,
                          public ::testing::WithParamInterface<edit_case> {};

TEST_P(field_editor_keys, gives_text_cells_cursor_and_bells) {
    const edit_case& c = GetParam();
    run(c);
    check(c);
}

// Ctrl+Right stops just behind a word and Ctrl+Left on a first letter. In "AB  CD EF" the stops to
// the right are 3, 7 and 10, and back 8, 5 and 1; the fourth press in either direction cannot move
// and rings. In a full field there is no cell behind the text, so the move to the right ends on
// position 12.
const edit_case WORD_MOVES[] = {
    {.name = "word_right_then_word_left",
     .start_text = "AB  CD EF",
     .keys = "{CR}{CR}{CR}{CR}{CL}{CL}{CL}{CL}{ENTER}",
     .text = "AB  CD EF",
     .cursor = 1,
     .bells = 2,
     .trace = {1, 3, 7, 10, 10, 8, 5, 1, 1}},
    {.name = "word_left_inside_a_word_goes_to_its_first_letter",
     .start_text = "AB CD",
     .start = 4,
     .keys = "{CL}{ENTER}",
     .text = "AB CD",
     .cursor = 4},
    {.name = "word_right_in_a_full_field_stops_on_the_last_character",
     .start_text = "ABCDEFGHIJKL",
     .keys = "{CR}{CR}{ENTER}",
     .text = "ABCDEFGHIJKL",
     .cursor = 12,
     .bells = 1,
     .trace = {1, 12, 12}},
    {.name = "arrows_step_one_cell_and_stop_at_the_text_end",
     .start_text = "AB",
     .keys = "{R}{R}{R}{L}{L}{L}{ENTER}",
     .text = "AB",
     .cursor = 1,
     .bells = 2,
     .trace = {1, 2, 3, 3, 2, 1, 1}},
    {.name = "right_refused_on_the_last_cell_of_a_full_field",
     .start_text = "ABCDEFGHIJKL",
     .start = 11,
     .keys = "{R}{ENTER}",
     .text = "ABCDEFGHIJKL",
     .cursor = 12,
     .bells = 1},
};
INSTANTIATE_TEST_SUITE_P(word_moves, field_editor_keys, ::testing::ValuesIn(WORD_MOVES),
                         case_name<edit_case>);

// In a full field the cursor rests on the twelfth cell, not behind it. Backspace there removes the
// character to its left, the eleventh, and Delete removes the twelfth. With the stale display
// OLDNAME.TXT, typing AB changes two cells and leaves DNAME.TXT standing; deleting A from "AB"
// writes the moved B and one blank, giving "B DNAME.TXT".
const edit_case TYPING[] = {
    {.name = "twelve_characters_fill_the_field_cursor_on_the_last",
     .keys = "ABCDEFGHIJKL{ENTER}",
     .text = "ABCDEFGHIJKL",
     .cursor = 12},
    {.name = "thirteenth_character_refused",
     .keys = "ABCDEFGHIJKLM{ENTER}",
     .text = "ABCDEFGHIJKL",
     .cursor = 12,
     .bells = 1},
    {.name = "backspace_in_a_full_field_deletes_the_eleventh",
     .keys = "ABCDEFGHIJKL{BS}{ENTER}",
     .text = "ABCDEFGHIJL",
     .cursor = 11},
    {.name = "delete_in_a_full_field_deletes_the_twelfth",
     .keys = "ABCDEFGHIJKL{DEL}{ENTER}",
     .text = "ABCDEFGHIJK",
     .cursor = 12},
    {.name = "insert_into_the_middle_fills_the_field",
     .start_text = "ABCDEFGHIJK",
     .start = 5,
     .keys = "XY{ENTER}",
     .text = "ABCDEXFGHIJK",
     .cursor = 7,
     .bells = 1,
     .trace = {6, 7, 7}},
    {.name = "insert_at_the_front_moves_the_text_right",
     .start_text = "BC",
     .keys = "A{ENTER}",
     .text = "ABC",
     .cursor = 2},
    {.name = "start_behind_a_short_text_appends",
     .start_text = "ABC",
     .start = 9,
     .keys = "D{ENTER}",
     .text = "ABCD",
     .cursor = 5,
     .trace = {4, 5}},
    {.name = "start_255_counts_as_behind_the_text",
     .start_text = "ABC",
     .start = 255,
     .keys = "D{L}{ENTER}",
     .text = "ABCD",
     .cursor = 4,
     .trace = {4, 5, 4}},
    {.name = "start_on_the_last_character_of_a_full_text",
     .start_text = "ABCDEFGHIJKL",
     .start = 11,
     .text = "ABCDEFGHIJKL",
     .cursor = 12},
    {.name = "delete_in_the_middle_closes_the_gap",
     .start_text = "ABCD",
     .start = 1,
     .keys = "{DEL}{ENTER}",
     .text = "ACD",
     .cursor = 2},
    {.name = "deleting_the_last_character_blanks_its_cell",
     .start_text = "ABC",
     .start = 2,
     .keys = "{DEL}{ENTER}",
     .text = "AB",
     .cursor = 3},
    {.name = "backspace_behind_the_text_blanks_the_last_cell",
     .start_text = "ABC",
     .start = 3,
     .keys = "{BS}{BS}{ENTER}",
     .text = "A",
     .cursor = 2},
    {.name = "typing_over_a_longer_stale_display_overwrites_cell_by_cell",
     .keys = "AB{ENTER}",
     .text = "AB",
     .cursor = 3,
     .cells = "ABDNAME.TXT",
     .shown = "OLDNAME.TXT"},
    {.name = "delete_over_a_stale_display_blanks_only_the_old_end",
     .start_text = "AB",
     .keys = "{DEL}{ENTER}",
     .text = "B",
     .cursor = 1,
     .cells = "B DNAME.TXT",
     .shown = "OLDNAME.TXT"},
    {.name = "del_and_high_bytes_are_inserted_like_letters",
     .keys = "\x7f\xe1\x80{ENTER}",
     .text = "\x7f\xe1\x80",
     .cursor = 4},
    {.name = "field_in_column_one",
     .keys = "{R}AB{ENTER}",
     .text = "AB",
     .cursor = 3,
     .bells = 1,
     .column = 1},
    {.name = "field_at_the_right_edge_of_the_screen",
     .keys = "ABCDEFGHIJKL{BS}{ENTER}",
     .text = "ABCDEFGHIJL",
     .cursor = 11,
     .column = 69},
};
INSTANTIATE_TEST_SUITE_P(typing, field_editor_keys, ::testing::ValuesIn(TYPING),
                         case_name<edit_case>);

// A refused key rings once and leaves text and cursor alone: 0x01, 0x0A, 0x1F and Esc make four
// bells. Home, End, Insert and function keys that are not the exit key are ignored without a bell.
// With beep off, the same refusals still happen but the count stays 0.
const edit_case REFUSED_AND_IGNORED[] = {
    {.name = "every_move_and_deletion_refused_in_an_empty_field",
     .keys = "{L}{R}{CL}{CR}{DEL}{BS}{ENTER}",
     .cursor = 1,
     .bells = 6,
     .trace = {1, 1, 1, 1, 1, 1, 1}},
    {.name = "right_ctrl_right_and_delete_refused_behind_the_text",
     .start_text = "AB",
     .start = 2,
     .keys = "{R}{CR}{DEL}{ENTER}",
     .text = "AB",
     .cursor = 3,
     .bells = 3},
    {.name = "home_end_insert_and_function_keys_are_silent",
     .start_text = "AB",
     .start = 1,
     .keys = "{HOME}{END}{INS}{F1}{F10}{ENTER}",
     .text = "AB",
     .cursor = 2,
     .trace = {2, 2, 2, 2, 2, 2}},
    {.name = "control_characters_and_esc_refused",
     .keys = "A\x01\x0a\x1f{ESC}B{ENTER}",
     .text = "AB",
     .cursor = 3,
     .bells = 4},
    {.name = "beep_off_refuses_silently",
     .keys = "{L}{BS}{ESC}ABCDEFGHIJKLM{ENTER}",
     .text = "ABCDEFGHIJKL",
     .cursor = 12,
     .beep = 0},
};
INSTANTIATE_TEST_SUITE_P(refused_and_ignored, field_editor_keys,
                         ::testing::ValuesIn(REFUSED_AND_IGNORED), case_name<edit_case>);

// The mode applies to letters as they are typed, not to text already in the buffer: "ab" with a
// typed c becomes "abC". A mode other than U or L, in either case, leaves letters unchanged.
const edit_case CASE_MODES[] = {
    {.name = "upper", .keys = "qQ1-z{ENTER}", .text = "QQ1-Z", .cursor = 6},
    {.name = "lower_case_u_is_upper",
     .keys = "q{ENTER}",
     .text = "Q",
     .cursor = 2,
     .case_mode = 'u'},
    {.name = "lower", .keys = "qQ1-Z{ENTER}", .text = "qq1-z", .cursor = 6, .case_mode = 'L'},
    {.name = "lower_case_l_is_lower",
     .keys = "Q{ENTER}",
     .text = "q",
     .cursor = 2,
     .case_mode = 'l'},
    {.name = "other_mode_keeps_both",
     .keys = "qQ{ENTER}",
     .text = "qQ",
     .cursor = 3,
     .case_mode = 'N'},
    {.name = "upper_keeps_letters_given",
     .start_text = "ab",
     .start = 2,
     .keys = "c{ENTER}",
     .text = "abC",
     .cursor = 4},
    {.name = "upper_leaves_accented_bytes", .keys = "\x84{ENTER}", .text = "\x84", .cursor = 2},
};
INSTANTIATE_TEST_SUITE_P(case_modes, field_editor_keys, ::testing::ValuesIn(CASE_MODES),
                         case_name<edit_case>);

// The exit key is compared with the code as typed, so with 'q' a typed q ends the edit even in
// upper mode, while Q is inserted. An ENTER still queued behind the exit key proves that the
// editor stopped reading there. Choosing another exit key takes Tab's special meaning away, and it
// is refused like other control characters.
const edit_case EXIT_KEYS[] = {
    {.name = "tab_ends_like_enter_with_result_2",
     .keys = "AB{TAB}{ENTER}",
     .text = "AB",
     .cursor = 3,
     .status = EDIT_EXIT_KEY,
     .keys_left = 1},
    {.name = "enter_leaves_result_0",
     .keys = "AB{ENTER}X",
     .text = "AB",
     .cursor = 3,
     .keys_left = 1},
    {.name = "lower_case_exit_letter_ends_even_in_upper_mode",
     .keys = "ABq{ENTER}",
     .text = "AB",
     .cursor = 3,
     .status = EDIT_EXIT_KEY,
     .keys_left = 1,
     .exit_key = 'q'},
    {.name = "exit_letter_is_compared_before_case_conversion",
     .keys = "Q{ENTER}",
     .text = "Q",
     .cursor = 2,
     .exit_key = 'q'},
    {.name = "f10_as_scan_code_ends_and_tab_is_refused",
     .keys = "A{TAB}{F10}{ENTER}",
     .text = "A",
     .cursor = 2,
     .bells = 1,
     .status = EDIT_EXIT_KEY,
     .keys_left = 1,
     .exit_key = SCAN_F10,
     .exit_key_is_char = 0},
    {.name = "scan_code_exit_key_is_no_character",
     .keys = "D{ENTER}",
     .text = "D",
     .cursor = 2,
     .exit_key = SCAN_F10,
     .exit_key_is_char = 0},
    {.name = "character_exit_key_is_no_scan_code",
     .keys = "{F10}{ENTER}",
     .cursor = 1,
     .exit_key = 'D'},
    {.name = "no_exit_key_refuses_tab",
     .keys = "{TAB}{ENTER}",
     .cursor = 1,
     .bells = 1,
     .exit_key = 0},
};
INSTANTIATE_TEST_SUITE_P(exit_keys, field_editor_keys, ::testing::ValuesIn(EXIT_KEYS),
                         case_name<edit_case>);

// Calls that return at once: nothing drawn, no key read, the cursor and the
// text as they were.
struct early_case {
    const char* name;
    const char* text;
    // The numbers are 16 bits wide so that a case can pass a value beyond one byte, such as a
    // max_length of 0x100.
    uint16_t column;
    uint16_t row;
    uint16_t max_length;
    uint16_t start;
    uint8_t status;
    friend void PrintTo(const early_case& c, std::ostream* out) { *out << c.name; }
};

class field_editor_early : public pc_screen_test,
                           public ::testing::WithParamInterface<early_case> {};

// Everything the editor could change is given a known state first, and compared after the call:
// screen, cursor, buffer, key queue and bell count.
TEST_P(field_editor_early, returns_at_once) {
    const early_case& c = GetParam();
    fill_screen_pattern();
    // This call counts from 0, the mem_pc readers from 1, so row 19 and column 69 are read back
    // below as 20 and 70.
    bios_set_cursor_pos(0, 19, 69);
    std::vector<uint8_t> before = screen_bytes();
    uint8_t buffer[32];
    std::memset(buffer, GUARD, sizeof buffer);
    std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
    // A copy of the whole buffer, guard included, so the comparison also catches a write behind
    // the text.
    uint8_t given[32];
    std::memcpy(given, buffer, sizeof buffer);
    mem_pc_script_text("X\r");
    // A value set beforehand, so that a call which returns without storing a status is noticed.
    scr_status = 0x77;

    edit_field(buffer, c.column, c.row, FIELD_ATTR, c.max_length, c.start, TAB_CH, 1, 'U');

    EXPECT_EQ(scr_status, c.status);
    EXPECT_EQ(std::memcmp(buffer, given, sizeof buffer), 0) << "the buffer was touched";
    EXPECT_EQ(screen_bytes(), before);
    EXPECT_EQ(mem_pc_cursor_column(), 70);
    EXPECT_EQ(mem_pc_cursor_row(), 20);
    EXPECT_EQ(mem_pc_script_left(), 2);
    EXPECT_EQ(mem_pc_bells(), 0);
}

// A max_length of 0x100 has the low byte 0 and acts like 0. Row 0 together with a text of 13
// characters gives EDIT_DONE, which fixes the order of the checks. A start of 12 or more in a full
// text of 12 has no cell to stand on, so the call returns; in a shorter text the same start is
// taken as the end.
const early_case EARLY_RETURNS[] = {
    {"row_0", "AB", 10, 0, 12, 0, EDIT_DONE},
    {"column_0", "AB", 0, 5, 12, 0, EDIT_DONE},
    {"max_length_0", "AB", 10, 5, 0, 0, EDIT_DONE},
    {"max_length_uses_its_low_byte", "AB", 10, 5, 0x100, 0, EDIT_DONE},
    {"text_too_long", "ABCDEFGHIJKLM", 10, 5, 12, 0, EDIT_TOO_LONG},
    {"row_0_is_checked_before_the_length", "ABCDEFGHIJKLM", 10, 0, 12, 0, EDIT_DONE},
    {"start_behind_a_full_text", "ABCDEFGHIJKL", 10, 5, 12, 12, EDIT_DONE},
    {"start_far_behind_a_full_text", "ABCDEFGHIJKL", 10, 5, 12, 200, EDIT_DONE},
    {"start_255_behind_a_full_text", "ABCDEFGHIJKL", 10, 5, 12, 255, EDIT_DONE},
};
INSTANTIATE_TEST_SUITE_P(early_returns, field_editor_early, ::testing::ValuesIn(EARLY_RETURNS),
                         case_name<early_case>);

// Typing '{' at offset 2 turns ABCD into AB{CD and writes cells 3 to 5. Delete then removes the C,
// moves the D to cell 4 and blanks cell 5. Those three cells are the y's in the mask, and the
// other nine keep the caller's attribute.
TEST_F(field_editor_test, writes_every_cell_in_the_attribute_it_is_given) {
    // The caller drew the field in another attribute: only the cells the
    // editor writes take the one it passes.
    scr_fill('.', 1, 1, 80, 25, BACKDROP_ATTR);
    scr_put_text("ABCD        ", FIELD_COL, FIELD_ROW, WHITE_ON_BLACK);
    std::strcpy(reinterpret_cast<char*>(buffer), "ABCD");
    mem_pc_script_text("{");
    // 0x53 is the scan code of Delete.
    mem_pc_script_key(0x53);
    mem_pc_script_text("\r");

    edit_field(buffer, FIELD_COL, FIELD_ROW, YELLOW_ON_RED, 12, 2, TAB_CH, 1, 'U');

    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "AB{D");
    EXPECT_TRUE(screen_rect_is(FIELD_COL, FIELD_ROW, {"AB{D        "}, {"wwyyywwwwwww"},
                               {{'w', WHITE_ON_BLACK}, {'y', YELLOW_ON_RED}}));
}

// Each number is passed with 0x100 added or as 0x100 itself, so the start becomes 0 and the length
// 12. The typed "ab" coming back as "AB" shows that the case mode was also cut to its low byte.
TEST_F(field_editor_test, numeric_arguments_use_their_low_bytes) {
    scr_fill(' ', FIELD_COL, FIELD_ROW, 12, 1, FIELD_ATTR);
    // An empty text is enough of a precondition: the rest of the buffer need not be set.
    buffer[0] = 0;
    mem_pc_script_text("ab\r");

    edit_field(buffer, 0x100 + FIELD_COL, 0x100 + FIELD_ROW, 0x100 + FIELD_ATTR, 0x100 + 12, 0x100,
               0x100 + TAB_CH, 0x100, 0x100 + 'U');

    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "AB");
    EXPECT_TRUE(screen_rect_is(FIELD_COL, FIELD_ROW, {"AB"}, {"ff"}, {{'f', FIELD_ATTR}}));
    EXPECT_EQ(mem_pc_cursor_column(), FIELD_COL + 2);
}

TEST_F(field_editor_test, a_call_carries_nothing_into_the_next) {
    scr_fill(' ', FIELD_COL, FIELD_ROW, 12, 1, FIELD_ATTR);
    buffer[0] = 0;
    mem_pc_script_key(SCAN_F10);
    edit_field(buffer, FIELD_COL, FIELD_ROW, FIELD_ATTR, 12, 0, SCAN_F10, 0, 'U');
    // A fatal check, because the second call proves nothing unless the first one really ended on
    // the scan code.
    ASSERT_EQ(scr_status, EDIT_EXIT_KEY);

    // Neither the old scan-code exit key nor the old case mode may linger.
    mem_pc_script_key(SCAN_F10);
    mem_pc_script_text("q\r");
    // Now F10 must be ignored and the q must stay lower case; a leftover from the first call would
    // end the edit early or return "Q".
    edit_field(buffer, FIELD_COL, FIELD_ROW, FIELD_ATTR, 12, 0, TAB_CH, 1, 'N');
    EXPECT_EQ(scr_status, EDIT_DONE);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "q");
}

// Both Left keys are refused in the empty field. The callback turns beep_on on while the editor
// waits, so an editor that looked at the setting at the moment of refusal would ring.
TEST_F(field_editor_test, bell_setting_is_taken_at_entry) {
    scr_fill(' ', FIELD_COL, FIELD_ROW, 12, 1, FIELD_ATTR);
    buffer[0] = 0;
    beep_on = 0;
    mem_pc_script_key(0x4B);
    mem_pc_script_key(0x4B);
    mem_pc_script_text("\r");
    // Switching the bell on while the field is being edited changes nothing.
    mem_pc_on_wait([] { beep_on = 1; });
    edit_field(buffer, FIELD_COL, FIELD_ROW, FIELD_ATTR, 12, 0, TAB_CH, 1, 'U');
    EXPECT_EQ(mem_pc_bells(), 0);
}

} // namespace
