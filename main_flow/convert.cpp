// The conversion: takes the document the validation opened, begins the
// output (files/files.h), shows the progress box and runs the document
// through the text filter into the output.
#include <cstdint>
#include <cstring>

#include "files/files.h"
#include "main_flow/main_flow.h"
#include "main_flow/text_filter.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

int64_t line_count;

namespace {

// The count right-aligned in twelve columns, a blank and "lines", padded to
// the inner width of the box.
uint8_t count_text[27];

constexpr uint8_t BOX_ATTR = BLACK_ON_GREEN;
// The counter line fills the box's inner columns 27 to 52. Up to twelve
// digits the count ends in column 38 and "lines" stands from column 40; a
// longer count (a trillion records and more) pushes "lines" to the right, and
// the largest 64-bit count still fits.
constexpr uint8_t COUNT_COLUMN = 27;
constexpr uint8_t COUNT_ROW = 19;
constexpr int COUNT_DIGITS = 12;
constexpr int COUNT_WIDTH = 26;

// Formatting the count is left to the moments the screen is shown.
void show_progress(int64_t records) {
    line_count = records;
    if (display_due()) {
        show_record_count(records);
        display_present();
    }
}

// A document that keeps the conversion waiting (a pipe) has the box show
// the count reached; the box goes out when the display interval allows, and
// the wait ends in time for the next frame due.
int show_progress_while_waiting() {
    show_record_count(line_count);
    if (display_due()) {
        display_present();
        return -1;
    }
    return display_frame_pending() ? display_ms_until_due() : -1;
}

const text_filter_io file_io = {files_read_document, files_put_records, show_progress};
const files_progress conversion_progress = {show_progress_while_waiting};

// The output after the filter: the new one in place, or the old one kept.
convert_outcome end_output(filter_result result) {
    switch (result) {
    case filter_result::done: return files_commit_output();
    case filter_result::read_failed: return files_abort_output(convert_outcome::read_error);
    case filter_result::write_failed: return files_abort_output(convert_outcome::write_error);
    }
    return files_abort_output(convert_outcome::write_error);
}

} // namespace

void show_record_count(int64_t count) {
    uint64_t value = count < 0 ? 0 : static_cast<uint64_t>(count);
    uint8_t digits[20];
    int length = 0;
    do {
        digits[length++] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int at = 0;
    for (; at < COUNT_DIGITS - length; ++at) count_text[at] = BLANK_CH;
    while (length > 0) count_text[at++] = digits[--length];
    std::memcpy(count_text + at, " lines", 6);
    at += 6;
    while (at < COUNT_WIDTH) count_text[at++] = BLANK_CH;
    count_text[at] = 0;
    scr_put_text(count_text, COUNT_COLUMN, COUNT_ROW, BOX_ATTR);
}

void show_progress_box() {
    scr_cursor_off();
    scr_fill(FILL_CH, 24, 16, 32, 6, BOX_ATTR);
    scr_box('S', 'S', 26, 17, 28, 4, BOX_ATTR);
    scr_put_text("CONVERSION in progress", 29, 18, BOX_ATTR);
    show_record_count(0);
}

namespace {

// The conversion proper: the output, the box and the filter.
convert_outcome convert_with_files() {
    convert_outcome outcome = files_begin_output(out_name, conversion_progress);
    if (outcome != convert_outcome::done) {
        files_close_document();
        return outcome;
    }

    scr_save(lower_save, LOWER_SAVE);
    show_progress_box();
    // The box and its count go out once the conversion has run a display
    // interval; a shorter one shows only its final count. In place, the copy
    // of the old content comes first and may take long: the box shows at once.
    display_restart_interval();
    if (files_output_in_place()) {
        display_present();
        outcome = files_keep_old_content();
        if (outcome != convert_outcome::done) {
            files_close_document();
            return outcome;
        }
    }
    filter_result result = filter_document(file_io, FILTER_READ_SIZE, &line_count);
    show_record_count(line_count);
    files_close_document();
    convert_outcome ended = end_output(result);
    // Refused only once the records were written (another program holds the
    // output): the form under the box comes back as it was, for the name.
    if (ended == convert_outcome::output_cant_open || ended == convert_outcome::output_is_input)
        scr_restore(lower_save, LOWER_SAVE);
    return ended;
}

} // namespace

void prepare_conversion() {
    files_prepare(filter_page_in_buffers);
}

convert_outcome convert_document() {
    line_count = 0;
    files_await_prepared(); // the filter's buffers are the writer's until then
    // Every way out of the program from here on leaves the files as they were.
    pc_set_exit_cleanup(files_exit_cleanup);
    pc_set_exit_notice(files_exit_notice);
    if (!files_hold_document(in_name)) return convert_outcome::input_cant_open;
    // Past the file size limit a write (of the records, the copy of the old
    // content or its putting back) fails with EFBIG instead of the program
    // being killed.
    pc_file_size_errors(true);
    convert_outcome outcome = convert_with_files();
    pc_file_size_errors(false);
    return outcome;
}
