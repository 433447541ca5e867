// The output of a conversion and how it replaces the file of that name. At
// every moment one complete version of the output is on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"

// Everything that would make the output the form's name names fail or
// destroy a file is found here, before any file is created or the box is shown; then the file the
// records go into is opened: a temporary file beside the output, or the
// output itself when it is written in place.
files_outcome prepare_output(const uint8_t* name);
// Whether the output is written in place, with a copy of its old content.
bool output_in_place();
// In place: the complete copy of the old content, on disk before the output
// is touched. A copy that cannot be made leaves everything as it was.
files_outcome start_in_place();
// The text filter's writer: every byte of the output goes through here, at
// its place in the file. False when the bytes could not be written.
bool write_output_records(const uint8_t* bytes, size_t size);
// False once another program has opened the output to write it during an
// in-place conversion (it waits in its open until the old content is back),
// or has changed it otherwise: the conversion stops.
bool output_still_ours();
// Puts the new output in place after a conversion that ended with outcome,
// or leaves (or puts back) the old one; the outcome to report.
files_outcome finish_output(files_outcome outcome);
// A file of the conversion's own that stays after it (files_left_behind_path).
const char* left_behind_path();
// Row 25 has told the outcome (files_conversion_reported).
void conversion_reported();
