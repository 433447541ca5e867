// The names typed into the form, read as names on the host's file system:
// one component at a time, for the walk that opens each folder in turn
// (files/path_walk.h).
#pragma once

#include <cstddef>
#include <cstdint>

// A name that begins with a separator starts at the root, any other at the
// working directory. "\" and "/" both separate folders.
bool form_name_is_rooted(const uint8_t* name);
// Whether the last byte before any trailing blanks is a separator: the name
// names a folder.
bool form_name_ends_in_separator(const uint8_t* name);

// What next_form_component found.
enum class form_component { taken, end, unusable };

// The component of name from *at on, past any separators, into component
// (size bytes with its terminator) as UTF-8, and *at moved past it. The
// name's bytes are code page 437: printable ASCII stays as it is, every other
// byte becomes the glyph the field showed. Trailing blanks are no part of a
// component (a PC's names never end in one); blanks inside it stay. end when
// nothing but separators and blanks is left; unusable for a component of
// blanks alone or one that does not fit.
form_component next_form_component(const uint8_t* name, size_t* at, char* component, size_t size);
// Whether a component follows *at (as next_form_component would find one).
bool form_name_has_more(const uint8_t* name, size_t at);

// The entry of the folder open in folder_fd that differs from typed only in
// the case of ASCII letters, into chosen (size bytes); false when it holds
// none. The form upper-cases everything typed, so this is how a lower-case
// name on disk is found. The folder's list is read once and only as far as
// the first such entry; of several variants, the one listed first is taken.
bool find_case_variant(int folder_fd, const char* typed, char* chosen, size_t size);
