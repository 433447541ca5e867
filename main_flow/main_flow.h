// The spine of VARNETT: the main loop with its file-name form, and the
// conversion filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"
#include "panels/shared_screen.h"

extern uint8_t in_name[13];
extern uint8_t out_name[13];

// The whole interaction, from the opening to the farewell.
void varnett_main();

// Conversion filter. A conversion that cannot start or cannot finish leaves
// every file as it was and says why; the main loop shows it on row 25. Its
// outcomes are those of the host files beneath it.
using convert_outcome = files_outcome;
extern int64_t line_count;
// Readies the conversion's writer and buffers while the program waits for
// the user, so that the first conversion starts as fast as any later one.
void prepare_conversion();
convert_outcome convert_document();
void show_progress_box();
// The counter line of the box: up to twelve digits end in column 38 with
// "lines" from column 40; a longer count moves "lines" to the right.
void show_record_count(int64_t count);
