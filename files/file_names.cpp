#include "files/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "files/host_calls.h"
#include "screen/platform/cp437.h"

namespace {

// The component looked for in a folder's list, and where the entry chosen
// for it goes.
const char* sought_component;
char* chosen_entry;
size_t chosen_size;

bool is_separator(uint8_t byte) {
    return byte == '/' || byte == '\\';
}

bool is_blank_to_end(const uint8_t* name) {
    while (*name == ' ') ++name;
    return *name == 0;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_ascii_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

// Whether the folder's entry differs from the component sought only in the
// case of ASCII letters; if so it is copied into chosen_entry.
bool choose_entry(const char* entry) {
    if (!same_ignoring_ascii_case(entry, sought_component)) return false;
    if (std::strlen(entry) >= chosen_size) return false;
    std::strcpy(chosen_entry, entry);
    return true;
}

} // namespace

bool form_name_is_rooted(const uint8_t* name) {
    return is_separator(name[0]);
}

bool form_name_ends_in_separator(const uint8_t* name) {
    size_t end = std::strlen(reinterpret_cast<const char*>(name));
    while (end > 0 && name[end - 1] == ' ') --end;
    return end > 0 && is_separator(name[end - 1]);
}

bool form_name_has_more(const uint8_t* name, size_t at) {
    while (is_separator(name[at])) ++at;
    return !is_blank_to_end(name + at);
}

form_component next_form_component(const uint8_t* name, size_t* at, char* component, size_t size) {
    if (!form_name_has_more(name, *at)) return form_component::end;
    while (is_separator(name[*at])) ++*at;
    const uint8_t* start = name + *at;
    size_t taken = 0;
    while (start[taken] != 0 && !is_separator(start[taken])) ++taken;
    size_t kept = taken;
    while (kept > 0 && start[kept - 1] == ' ') --kept;
    if (kept == 0) return form_component::unusable;
    size_t length = 0;
    for (size_t i = 0; i < kept; ++i) {
        if (length + 4 > size) return form_component::unusable;
        uint8_t byte = start[i];
        if (byte >= 0x20 && byte < 0x7F)
            component[length++] = static_cast<char>(byte);
        else
            length += static_cast<size_t>(cp437_to_utf8(byte, component + length));
    }
    component[length] = 0;
    *at += taken;
    return form_component::taken;
}

// The folder's list is read from a descriptor of its own, opened from the
// folder itself: the walk's descriptor may be one that cannot be read, and
// a list read through it would move its position for every later reader.
// In a folder of 200,000 entries a whole read takes some 60 milliseconds,
// and a new name needs one.
bool find_case_variant(int folder_fd, const char* typed, char* chosen, size_t size) {
    int list_fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return false;
    sought_component = typed;
    chosen_entry = chosen;
    chosen_size = size;
    bool found = host_find_in_folder(list_fd, choose_entry);
    close(list_fd);
    return found;
}
