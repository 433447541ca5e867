// The names typed into the form, as full Windows paths.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for a path, in UTF-16 units with its terminator.
constexpr size_t WIN_PATH_UNITS = 1024;

// Turns a zero-terminated name from the form into a full path in path
// (units long with its terminator). The name's bytes are code page 437 and
// become the characters the field showed; "\" and "/" both separate
// folders; a drive letter, a leading separator (the current drive's root)
// or neither (the working folder) say where the name starts, and "." and
// ".." are resolved. Each component that exists is kept as typed; one that
// does not is looked for ignoring case by the file system's own rules, for
// a folder that tells case apart; one that matches nothing stays as typed,
// so a new output is created as shown. Trailing blanks of a component are
// no part of it. A device (CON, NUL, COM1) comes back as its device path,
// which no document or output accepts. False for an empty name, a character
// Windows does not allow in a name (< > " | ? * and a colon past the drive),
// or a path that does not fit.
bool win_path_for(const uint8_t* name, wchar_t* path, size_t units);

// The entry of folder (a full path ending in "\") equal to name when case
// is ignored by the file system's rules, copied into chosen (units long);
// false when there is none. Of several, the one the folder lists first.
bool win_find_case_variant(const wchar_t* folder, const wchar_t* name, wchar_t* chosen,
                           size_t units);

// Whether a full path names a device or an object outside the file system
// (\\.\NUL, \\?\GLOBALROOT): never a document nor an output.
bool win_is_device_path(const wchar_t* path);

// A full path as the screen shows it: code page 437 bytes, "?" for a
// character it has no glyph for, as much of the path's end as fits.
void win_path_for_screen(const wchar_t* path, char* text, size_t size);
