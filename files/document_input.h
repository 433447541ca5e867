// The document a conversion reads: the file named by in_name, opened by the
// validation and kept open for the conversion that follows, so that a named
// pipe is opened once, without waiting.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// The document named by in_name: only a regular file or a named pipe is a
// document (a folder or a device is not). False when it cannot be opened.
bool open_input_document();
void close_input_document();
// Whether the document held open is the one in_name names now; opens it
// afresh when not. False when it cannot be opened.
bool hold_input_document();
// The file the document is, to tell it from the output.
const struct stat& input_document_identity();
// The text filter's reader: bytes read into buffer, 0 at the document's end,
// -1 on a failure. A pipe with nothing to read yet is waited for with the
// progress box shown.
long read_input_document(uint8_t* buffer, size_t size);
