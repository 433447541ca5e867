// The spine of VARNETT: the main loop with its file-name form, and the
// conversion filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "panels/shared_screen.h"

extern uint8_t in_name[13];
extern uint8_t out_name[13];

// The whole interaction, from the opening to the farewell.
void varnett_main();

// Conversion filter. A conversion that cannot start or cannot finish leaves
// every file as it was and says why; the main loop shows it on row 25.
enum class convert_outcome {
    done,
    input_cant_open,  // the input vanished since the check, or is no document
    output_cant_open, // folder, not writable, not a regular file, missing folder
    output_is_input,  // the same file under another name
    read_error,       // the input failed part way; nothing replaced
    write_error,      // disk full, file size limit; nothing replaced
    // Another program saved, replaced or created the output during the
    // conversion: its file was left as it is.
    output_changed,
    // An output written in place whose conversion failed part way: its old
    // content was put back from the copy.
    read_error_restored,
    write_error_restored,
    // ... or could not be put back: the copy, named by left_behind_path(), stays.
    restore_failed,
    // The old content is back in the file, but its flush to disk failed: the
    // copy stays, named by left_behind_path().
    restored_not_flushed,
    // The file holds the whole new content, whose flush failed, and the old
    // content could not be put back: it is in the copy that stays.
    new_not_flushed,
    // The copy of the old content that must come first could not be made: the
    // output was not touched.
    copy_failed,
};
extern int64_t line_count;
// Readies the conversion's writer and buffers while the program waits for
// the user, so that the first conversion starts as fast as any later one.
void prepare_conversion();
convert_outcome convert_document();
void show_progress_box();
// The counter line of the box: up to twelve digits end in column 38 with
// "lines" from column 40; a longer count moves "lines" to the right.
void show_record_count(int64_t count);
// A file of the conversion's own that stays after it, as row 25 names it:
// the copy of the old content of an output that could not be put back, or a
// temporary file or copy that could not be removed. Empty when none stays.
const char* left_behind_path();
// Row 25 has told the outcome of the conversion: from here on an abnormal
// end has nothing to say about it.
void conversion_reported();
