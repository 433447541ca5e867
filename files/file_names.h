// The names typed into the form, as paths on the host's file system.
#pragma once

#include <cstddef>
#include <cstdint>

// Turns a zero-terminated name from the form into a host path in path (size
// bytes with its terminator). The name's bytes are code page 437 and become
// UTF-8; "\" and "/" both separate folders; a name that begins with a
// separator starts at the root, any other at the working directory. Each
// component is looked up exactly first, then ignoring the case of ASCII
// letters, since the form upper-cases everything typed; a component that
// matches nothing stays as typed, so a new output file is created as shown.
// False for an empty name or a path that does not fit.
bool host_path_for(const uint8_t* name, char* path, size_t size);
