// The spine of VARNETT: the main loop with its file-name form, and the
// conversion filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "panels/shared_screen.h"

extern uint8_t in_name[13];
extern uint8_t out_name[13];
extern uint8_t in_shown[13];
extern uint8_t out_shown[13];
extern bool in_bad;
extern bool out_bad;

// The whole interaction, from the opening to the farewell.
void varnett_main();

void show_hint_line();
void show_file_form();
void show_form_errors();
// Checks both names; sets in_bad and out_bad.
void validate_names();

// Row 25 messages: blank grey, then the message in WHITE_ON_RED. Messages
// about the input stand at column 12, about the output at column 42.
constexpr uint8_t INPUT_MESSAGE_COLUMN = 12;
constexpr uint8_t OUTPUT_MESSAGE_COLUMN = 42;

// Conversion filter. A conversion that cannot start or cannot finish leaves
// every file as it was and says why; the main loop shows it on row 25.
enum class convert_outcome {
    done,
    input_cant_open,  // the input vanished since the check, or is no document
    output_cant_open, // folder, not writable, not a regular file, missing folder
    output_is_input,  // the same file under another name
    read_error,       // the input failed part way; nothing replaced
    write_error,      // disk full, file size limit; nothing replaced
    // An output written in place whose conversion failed part way: its old
    // content was put back from the copy.
    read_error_restored,
    write_error_restored,
    // ... or could not be put back: the copy, named by kept_copy_path(), stays.
    restore_failed,
};
extern int64_t line_count;
convert_outcome convert_document();
void show_progress_box();
// The counter line of the box: up to twelve digits end in column 38 with
// "lines" from column 40; a longer count moves "lines" to the right.
void show_record_count(int64_t count);
// Where the old content of an output that could not be put back is kept.
const char* kept_copy_path();

// The document named by in_name, opened for the conversion: only a regular
// file or a named pipe is a document (a folder or a device is not). The
// validation opens it and the conversion takes it over, so that a named pipe
// is opened once, without waiting. False when it cannot be opened.
bool open_input_document();
void close_input_document();

// After a conversion that could not start: says why on row 25 and marks the
// name to type again (in_bad or out_bad), so that the form empties it. False
// when the conversion ran.
bool show_refused_conversion(convert_outcome outcome);
// After a conversion that stopped part way: says why on row 25 while the
// again prompt is up. Nothing for a conversion that finished.
void show_conversion_failure(convert_outcome outcome);
