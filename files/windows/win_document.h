// The document a conversion reads on Windows: a file on disk, opened for
// reading while others may read it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/windows/win_identity.h"

// Opens the file a full path names. False when it cannot be opened or is no
// document: a folder, a device (CON, NUL, COM1), a pipe. A device path is
// refused before any open, so a device is never opened at all.
bool win_document_open(const wchar_t* path);
void win_document_close();
bool win_document_is_open();
// The file the document is, to tell it from the output.
const win_identity& win_document_identity();
// Up to size bytes into buffer, in one read: the count, 0 at the document's
// end, -1 on a failure.
long win_document_read(uint8_t* buffer, size_t size);
