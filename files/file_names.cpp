#include "files/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/host_calls.h"
#include "screen/platform/cp437.h"

namespace {

// A component as typed (in UTF-8) and the folder entry chosen for it.
char typed_component[256 * 3 + 1];
char chosen_entry[256];

bool is_separator(uint8_t byte) {
    return byte == '/' || byte == '\\';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_ascii_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

// Copies the component starting at name into typed_component as UTF-8 and
// returns the number of name bytes it took, 0 when it does not fit or holds
// nothing but blanks. Printable ASCII stays as it is; every other byte
// becomes the glyph the field showed. Trailing blanks are no part of it: a
// PC's file and folder names never end in a blank, so "OUT.TXT " names
// OUT.TXT; blanks inside a name stay.
size_t take_component(const uint8_t* name) {
    size_t taken = 0;
    while (name[taken] != 0 && !is_separator(name[taken])) ++taken;
    size_t kept = taken;
    while (kept > 0 && name[kept - 1] == ' ') --kept;
    if (kept == 0) return 0;
    size_t length = 0;
    for (size_t at = 0; at < kept; ++at) {
        if (length + 4 > sizeof typed_component) return 0;
        uint8_t byte = name[at];
        if (byte >= 0x20 && byte < 0x7F)
            typed_component[length++] = static_cast<char>(byte);
        else
            length += static_cast<size_t>(cp437_to_utf8(byte, typed_component + length));
    }
    typed_component[length] = 0;
    return taken;
}

// Whether the folder's entry differs from typed_component only in the case
// of ASCII letters; if so it is copied into chosen_entry.
bool choose_entry(const char* entry) {
    if (!same_ignoring_ascii_case(entry, typed_component)) return false;
    if (std::strlen(entry) >= sizeof chosen_entry) return false;
    std::strcpy(chosen_entry, entry);
    return true;
}

// Looks through the folder for an entry equal to typed_component apart from
// the case of ASCII letters, reading its list once and only as far as the
// first such entry: in a folder of 200,000 entries a full read takes some
// 60 milliseconds, and a new name needs one. Of several variants, the one
// the folder lists first is taken.
bool find_case_variant(const char* folder) {
    int fd = open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = host_find_in_folder(fd, choose_entry);
    close(fd);
    return found;
}

bool is_blank_to_end(const uint8_t* name) {
    while (*name == ' ') ++name;
    return *name == 0;
}

// Whether the last byte before any trailing blanks is a separator.
bool ends_in_separator(const uint8_t* name) {
    size_t end = std::strlen(reinterpret_cast<const char*>(name));
    while (end > 0 && name[end - 1] == ' ') --end;
    return end > 0 && is_separator(name[end - 1]);
}

bool append_to_path(char* path, size_t size, size_t* length, const char* text) {
    size_t add = std::strlen(text);
    if (*length + add + 1 > size) return false;
    std::memcpy(path + *length, text, add + 1);
    *length += add;
    return true;
}

bool exists_exactly(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Appends the component in typed_component to path: the exact name if it is
// there, else a case variant, else as typed.
bool append_component(char* path, size_t size, size_t* length) {
    size_t folder_length = *length;
    if (!append_to_path(path, size, length, typed_component)) return false;
    bool is_dot = std::strcmp(typed_component, ".") == 0 || std::strcmp(typed_component, "..") == 0;
    if (is_dot || exists_exactly(path)) return true;

    path[folder_length] = 0;
    *length = folder_length;
    bool found = find_case_variant(path);
    return append_to_path(path, size, length, found ? chosen_entry : typed_component);
}

} // namespace

bool host_path_for(const uint8_t* name, char* path, size_t size) {
    if (name[0] == 0 || size == 0) return false;
    size_t length = 0;
    path[0] = 0;
    size_t at = 0;
    if (is_separator(name[0]) && !append_to_path(path, size, &length, "/")) return false;
    while (name[at] != 0) {
        while (is_separator(name[at])) ++at;
        if (is_blank_to_end(name + at)) break;
        bool first = length == 0 || path[length - 1] == '/';
        if (!first && !append_to_path(path, size, &length, "/")) return false;
        size_t taken = take_component(name + at);
        if (taken == 0) return false;
        at += taken;
        if (!append_component(path, size, &length)) return false;
    }
    if (length == 0) return false; // nothing but blanks
    // A name that ends in a separator names a folder; keep saying so.
    if (ends_in_separator(name) && path[length - 1] != '/')
        return append_to_path(path, size, &length, "/");
    return true;
}
