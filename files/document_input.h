// The document a conversion reads: the file the form's input name names,
// opened by the validation and kept open for the conversion that follows, so
// that a named pipe is opened once, without waiting.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// The document the form's name names: only a regular file or a named pipe is
// a document (a folder or a device is not). False when it cannot be opened.
bool open_input_document(const uint8_t* name);
void close_input_document();
// Whether the document held open is the one name names now; opens it afresh
// when not. False when it cannot be opened.
bool hold_input_document(const uint8_t* name);
// The file the document is, to tell it from the output.
const struct stat& input_document_identity();
// The text filter's reader: bytes read into buffer, 0 at the document's end,
// -1 on a failure. A pipe with nothing to read yet is waited for, with
// waited_for of input_wait_step called before each wait.
long read_input_document(uint8_t* buffer, size_t size);
// What a wait for the document calls first: it returns the longest the wait
// may last in milliseconds, or a negative number for no limit of its own.
// Null for none.
void input_wait_step(int (*waited_for)());
