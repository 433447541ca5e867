// The main loop: the opening, then cycles of the file-name form (input and
// output name, checked before anything is converted), the conversion, its
// outcome on row 25 and the again prompt, and at the end the farewell.
#include <cstring>

#include "files/files.h"
#include "main_flow/main_flow.h"
#include "panels/panels.h"
#include "screen/field_editor.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

uint8_t in_name[13];
uint8_t out_name[13];
uint8_t in_shown[13];
uint8_t out_shown[13];
bool in_bad;
bool out_bad;

namespace {

constexpr uint8_t NAME_LENGTH = 12;
constexpr uint8_t IN_FIELD_COLUMN = 23;
constexpr uint8_t OUT_FIELD_COLUMN = 45;
constexpr uint8_t FIELD_ROW = 9;
constexpr uint8_t STATUS_ROW = 25;
constexpr uint8_t UPPER_CASE_MODE = 'U';

// Row 25 messages: blank grey, then the message in WHITE_ON_RED. Messages
// about the input stand at column 12, about the output at column 42.
constexpr uint8_t INPUT_MESSAGE_COLUMN = 12;
constexpr uint8_t OUTPUT_MESSAGE_COLUMN = 42;

const char HINT_TEXT[] =
    "      Type INPUT File and push ENTER, then Type OUTPUT File and Push ENTER      ";
static_assert(sizeof HINT_TEXT - 1 == SCREEN_COLS, "the hint fills row 25 exactly");

const char INPUT_CANT_OPEN[] = " INPUT File Can't be Open ";
const char OUTPUT_LEFT_BLANK[] = " OUTPUT File left in BLANKS ";
const char OUTPUT_CANT_OPEN[] = " OUTPUT File Can't be Open ";
const char OUTPUT_IS_INPUT[] = " OUTPUT File is the INPUT File ";
const char INPUT_READ_ERROR[] = " INPUT File Read Error ";
const char OUTPUT_WRITE_ERROR[] = " OUTPUT File Write Error ";
// An output written in place whose conversion failed has its old content
// back; should even that fail, the row says where the old content is kept.
const char OUTPUT_RESTORED[] = " Old OUTPUT File Restored ";
const char OUTPUT_WRITE_RESTORED[] = " OUTPUT Write Error, Old File Restored ";
const char OUTPUT_DAMAGED[] = " OUTPUT Damaged, Old Text in ";
// A flush to disk that failed at the end: the row says what the file holds
// and where the copy of the old content stays.
const char OUTPUT_RESTORED_NOT_FLUSHED[] = " OUTPUT Restored, Not Flushed, Copy in ";
const char OUTPUT_NEW_NOT_FLUSHED[] = " OUTPUT New, Not Flushed, Old Text in ";
// The copy of the old content that comes first could not be made.
const char OUTPUT_NO_COPY[] = " Safety Copy Failed, OUTPUT Untouched ";
// Another program changed the output during the conversion: its file stays.
const char OUTPUT_CHANGED[] = " OUTPUT File Changed, Not Replaced ";
static_assert(OUTPUT_MESSAGE_COLUMN + sizeof OUTPUT_WRITE_RESTORED - 2 <= SCREEN_COLS,
              "the message fits row 25");
static_assert(OUTPUT_MESSAGE_COLUMN + sizeof OUTPUT_CHANGED - 2 <= SCREEN_COLS,
              "the message fits row 25");
static_assert(OUTPUT_MESSAGE_COLUMN + sizeof OUTPUT_NO_COPY - 2 <= SCREEN_COLS,
              "the message fits row 25");

// A file of the conversion's own that could not be removed is named after
// the message that would stand otherwise.
struct left_behind_message {
    convert_outcome outcome;
    const char* head;
};
const left_behind_message LEFT_BEHIND_MESSAGES[] = {
    {convert_outcome::done, " OUTPUT Written, Left "},
    {convert_outcome::output_cant_open, " OUTPUT File Can't be Open, Left "},
    {convert_outcome::read_error, " INPUT File Read Error, Left "},
    {convert_outcome::write_error, " OUTPUT File Write Error, Left "},
    {convert_outcome::output_changed, " OUTPUT File Changed, Not Replaced, Left "},
    {convert_outcome::read_error_restored, " INPUT Read Error, OUTPUT Restored, Left "},
    {convert_outcome::write_error_restored, " OUTPUT Write Error, Old File Restored, Left "},
    {convert_outcome::restore_failed, OUTPUT_DAMAGED},
    {convert_outcome::restored_not_flushed, OUTPUT_RESTORED_NOT_FLUSHED},
    {convert_outcome::new_not_flushed, OUTPUT_NEW_NOT_FLUSHED},
    {convert_outcome::copy_failed, " Safety Copy Failed, OUTPUT Untouched, Left "},
};

// A message that names a path, as much of the path's end as fits.
char path_message_text[SCREEN_COLS + 1];

void show_underline_cursor_at(uint8_t column, uint8_t row) {
    cursor_top = CURSOR_UNDERLINE_TOP;
    cursor_bottom = CURSOR_UNDERLINE_BOTTOM;
    scr_locate(column, row);
    scr_cursor_on();
}

void edit_name(uint8_t* name, uint8_t column) {
    edit_field(name, column, FIELD_ROW, WHITE_ON_BLACK, NAME_LENGTH, 0, TAB_CH, 1, UPPER_CASE_MODE);
}

// The editor stores upper case, so "/q" typed arrives as "/Q".
bool is_command(const uint8_t* name, uint8_t letter) {
    return name[0] == '/' && name[1] == letter;
}

void copy_name(uint8_t* to, const uint8_t* from) {
    for (int i = 0; i <= NAME_LENGTH; ++i) {
        to[i] = from[i];
        if (from[i] == 0) break;
    }
}

void reset_names() {
    fill_text(in_shown, NAME_LENGTH, BLANK_CH);
    fill_text(out_shown, NAME_LENGTH, BLANK_CH);
    fill_text(in_name, NAME_LENGTH, 0);
    fill_text(out_name, NAME_LENGTH, 0);
}

void show_form_panel() {
    scr_fill(FILL_CH, 16, 5, 49, 9, BLUE_ON_CYAN);
    scr_box('S', 'S', 18, 6, 45, 7, BLUE_ON_CYAN);
    scr_put_text("INPUT   File", IN_FIELD_COLUMN, 8, BLUE_ON_CYAN);
    scr_put_text("OUTPUT  File", OUT_FIELD_COLUMN, 8, BLUE_ON_CYAN);
    // The shadow falls to the left of and below the panel.
    scr_line(BLOCK_CH, 'V', 14, 6, 8, BLACK_ON_BLACK);
    scr_line(BLOCK_CH, 'V', 15, 6, 8, BLACK_ON_BLACK);
    scr_line(BLOCK_CH, 'H', 14, 14, 48, BLACK_ON_BLACK);
}

// The fields keep showing what was typed; a rejected name is emptied only
// after its display copy is taken, so editing starts afresh behind it.
void update_shown_names() {
    if (std::memcmp(in_name, in_shown, NAME_LENGTH) != 0 && in_name[0] != 0)
        copy_name(in_shown, in_name);
    copy_name(out_shown, out_name);
    if (in_bad) std::memset(in_name, 0, sizeof in_name);
    if (out_bad) std::memset(out_name, 0, sizeof out_name);
}

void show_fields() {
    scr_put_text(in_shown, IN_FIELD_COLUMN, FIELD_ROW, WHITE_ON_BLACK);
    scr_put_text(out_shown, OUT_FIELD_COLUMN, FIELD_ROW, WHITE_ON_BLACK);
    scr_paint(IN_FIELD_COLUMN, FIELD_ROW, NAME_LENGTH, WHITE_ON_BLACK);
    scr_paint(OUT_FIELD_COLUMN, FIELD_ROW, NAME_LENGTH, WHITE_ON_BLACK);
}

// Row 25 blank and grey. The 81st blank falls past the last cell.
void clear_status_line() {
    fill_text(status_text, SCREEN_COLS + 1, BLANK_CH);
    status_text[81] = 0;
    scr_put_text(status_text, 1, STATUS_ROW, BLACK_ON_GREY);
}

void put_status_message(const char* message, uint8_t column) {
    scr_put_text(message, column, STATUS_ROW, WHITE_ON_RED);
}

void show_status_message(const char* message, uint8_t column) {
    clear_status_line();
    put_status_message(message, column);
}

// head and path, then a blank, at the output's column or further left as the
// path needs; a path too long for the row loses its beginning.
void show_message_naming(const char* head, const char* path) {
    size_t path_length = std::strlen(path);
    size_t head_length = std::strlen(head);
    size_t room = SCREEN_COLS - head_length - 1; // and a closing blank
    size_t at = 0;
    std::memcpy(path_message_text, head, head_length);
    at = head_length;
    if (path_length > room) {
        std::memcpy(path_message_text + at, "...", 3);
        at += 3;
        path += path_length - (room - 3);
        path_length = room - 3;
    }
    std::memcpy(path_message_text + at, path, path_length);
    at += path_length;
    path_message_text[at++] = ' ';
    path_message_text[at] = 0;
    size_t column = OUTPUT_MESSAGE_COLUMN + at - 1 <= SCREEN_COLS ? OUTPUT_MESSAGE_COLUMN
                                                                  : SCREEN_COLS + 1 - at;
    show_status_message(path_message_text, static_cast<uint8_t>(column));
}

// Names the file the conversion left behind, if it left one; false if not.
bool show_left_behind(convert_outcome outcome) {
    const char* path = files_left_behind_path();
    if (path[0] == 0) return false;
    for (const left_behind_message& message : LEFT_BEHIND_MESSAGES) {
        if (message.outcome != outcome) continue;
        show_message_naming(message.head, path);
        return true;
    }
    return false;
}

bool output_is_blank() {
    return out_name[0] == 0 || out_name[0] == BLANK_CH;
}

// Edits the input name until it is not "/H"; false when it is "/Q".
bool edit_input_name() {
    for (;;) {
        edit_name(in_name, IN_FIELD_COLUMN);
        if (is_command(in_name, 'Q')) return false;
        if (!is_command(in_name, 'H')) return true;
        show_help();
    }
}

bool edit_output_name() {
    edit_name(out_name, OUT_FIELD_COLUMN);
    return !is_command(out_name, 'Q');
}

void remove_lower_panel() {
    scr_restore(lower_save, LOWER_SAVE);
}

// The answer to the again prompt: true for ENTER, false for ESC. Keys typed
// ahead are discarded; an extended key is read whole and ignored.
bool wants_another_document() {
    for (;;) {
        uint8_t key = scr_flush_key();
        if (key == 0) {
            dos_read_key_checked();
        } else if (key == ENTER_CH) {
            remove_lower_panel();
            return true;
        } else if (key == ESC_CH) {
            return false;
        }
    }
}

} // namespace

// The form's own screens, the validation and the row-25 messages. They have
// external linkage so that the tests can drive each one alone
// (tests/support/main_loop_seam.h); the program reaches them through
// varnett_main only.

void show_hint_line() {
    std::memcpy(status_text, HINT_TEXT, sizeof HINT_TEXT);
    status_text[81] = 0;
    scr_put_text(status_text, 1, STATUS_ROW, BLACK_ON_GREY);
}

void show_file_form() {
    show_form_panel();
    update_shown_names();
    show_fields();
    scr_put_text("/H  Backspace  Delete  Insert  /Q  ENTER", 20, 11, BLUE_ON_CYAN);
    show_underline_cursor_at(IN_FIELD_COLUMN, FIELD_ROW);
}

void show_form_errors() {
    clear_status_line();
    if (in_bad) put_status_message(INPUT_CANT_OPEN, INPUT_MESSAGE_COLUMN);
    if (out_bad) put_status_message(OUTPUT_LEFT_BLANK, OUTPUT_MESSAGE_COLUMN);
}

void open_document_and_check_names() {
    // The document is opened here and kept for the conversion that follows.
    in_bad = !files_open_document(in_name);
    out_bad = output_is_blank();
    if (in_bad || out_bad) files_close_document();
}

bool show_refusal_and_mark_name(convert_outcome outcome) {
    bool named = show_left_behind(outcome);
    switch (outcome) {
    case convert_outcome::input_cant_open:
        show_status_message(INPUT_CANT_OPEN, INPUT_MESSAGE_COLUMN);
        in_bad = true;
        out_bad = false;
        return true;
    case convert_outcome::output_cant_open:
    case convert_outcome::output_is_input:
        if (!named)
            show_status_message(outcome == convert_outcome::output_is_input ? OUTPUT_IS_INPUT
                                                                            : OUTPUT_CANT_OPEN,
                                OUTPUT_MESSAGE_COLUMN);
        in_bad = false;
        out_bad = true;
        return true;
    default: return false;
    }
}

void show_conversion_failure(convert_outcome outcome) {
    if (show_left_behind(outcome)) return;
    switch (outcome) {
    case convert_outcome::read_error:
        show_status_message(INPUT_READ_ERROR, INPUT_MESSAGE_COLUMN);
        break;
    case convert_outcome::write_error:
        show_status_message(OUTPUT_WRITE_ERROR, OUTPUT_MESSAGE_COLUMN);
        break;
    case convert_outcome::read_error_restored:
        show_status_message(INPUT_READ_ERROR, INPUT_MESSAGE_COLUMN);
        put_status_message(OUTPUT_RESTORED, OUTPUT_MESSAGE_COLUMN);
        break;
    case convert_outcome::write_error_restored:
        show_status_message(OUTPUT_WRITE_RESTORED, OUTPUT_MESSAGE_COLUMN);
        break;
    case convert_outcome::output_changed:
        show_status_message(OUTPUT_CHANGED, OUTPUT_MESSAGE_COLUMN);
        break;
    case convert_outcome::copy_failed:
        show_status_message(OUTPUT_NO_COPY, OUTPUT_MESSAGE_COLUMN);
        break;
    case convert_outcome::restore_failed: show_message_naming(OUTPUT_DAMAGED, ""); break;
    case convert_outcome::restored_not_flushed:
        show_message_naming(OUTPUT_RESTORED_NOT_FLUSHED, "");
        break;
    case convert_outcome::new_not_flushed: show_message_naming(OUTPUT_NEW_NOT_FLUSHED, ""); break;
    default: break;
    }
}

namespace {

// One cycle from the hint line to the answer of the again prompt; false when
// the run is to end.
bool run_cycle() {
    show_hint_line();
    reset_names();
    for (;;) {
        show_file_form();
        if (!edit_input_name() || !edit_output_name()) return false;
        open_document_and_check_names();
        if (in_bad || out_bad) {
            show_form_errors();
            continue;
        }
        // Hint, or the blanks of an earlier rejection: the messages go.
        scr_put_text(status_text, 1, STATUS_ROW, BLACK_ON_GREY);
        convert_outcome outcome = convert_document();
        if (show_refusal_and_mark_name(outcome)) continue;
        wait_seconds(1);
        remove_lower_panel();
        show_again_prompt();
        show_conversion_failure(outcome);
        files_conversion_reported();
        return wants_another_document();
    }
}

void end_run() {
    show_farewell();
    show_underline_cursor_at(1, 22);
    console_line_break();
}

} // namespace

void varnett_main() {
    run_opening();
    active_page = 0;
    scr_clear(active_page, BLACK_ON_BLACK);
    scr_cursor_off();
    show_title_bar();
    clear_work_area();
    while (run_cycle()) {
    }
    end_run();
}
