#include "files/windows/win_names.h"

#include <windows.h>

#include <cwchar>

#include "screen/platform/cp437.h"

namespace {

// The name as typed, in UTF-16, and the full path it names before its
// components are looked up.
wchar_t typed[WIN_PATH_UNITS];
wchar_t full[WIN_PATH_UNITS];
wchar_t pattern[WIN_PATH_UNITS];

bool is_separator(uint8_t ch) {
    return ch == '/' || ch == '\\';
}

bool is_drive_letter(uint8_t ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// Characters no Windows file or folder name holds; a colon only after a
// drive letter.
bool forbidden_in_name(uint8_t ch) {
    return ch == '<' || ch == '>' || ch == '"' || ch == '|' || ch == '?' || ch == '*' || ch == ':';
}

// The code point of the glyph the ch shows: printable ASCII is itself,
// every other ch the glyph the field showed (all of them in the BMP).
wchar_t glyph_of(uint8_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return ch;
    char utf8[4];
    int length = cp437_to_utf8(ch, utf8);
    auto unit = [&](int at) { return static_cast<uint32_t>(static_cast<uint8_t>(utf8[at])); };
    if (length == 1) return static_cast<wchar_t>(unit(0));
    if (length == 2) return static_cast<wchar_t>(((unit(0) & 0x1F) << 6) | (unit(1) & 0x3F));
    return static_cast<wchar_t>(((unit(0) & 0x0F) << 12) | ((unit(1) & 0x3F) << 6) |
                                (unit(2) & 0x3F));
}

// The name in UTF-16 with "\" for every separator and no trailing blanks
// in any component; false for a forbidden character or nothing but blanks.
bool take_typed_name(const uint8_t* name) {
    size_t length = 0;
    size_t at = 0;
    if (is_drive_letter(name[0]) && name[1] == ':') {
        typed[length++] = name[0];
        typed[length++] = ':';
        at = 2;
    }
    for (; name[at] != 0; ++at) {
        uint8_t ch = name[at];
        if (forbidden_in_name(ch)) return false;
        if (length + 2 > WIN_PATH_UNITS) return false;
        if (is_separator(ch))
            while (length > 0 && typed[length - 1] == L' ') --length;
        typed[length++] = is_separator(ch) ? L'\\' : glyph_of(ch);
    }
    while (length > 0 && typed[length - 1] == L' ') --length;
    typed[length] = 0;
    for (size_t i = 0; i < length; ++i)
        if (typed[i] != L'\\' && typed[i] != L':') return true;
    return length > 0 && typed[length - 1] == L'\\'; // "\" or "C:\": a folder
}

// Where the components to look up begin: after "C:\", or after
// "\\server\share\"; 0 for a path that is not walked.
size_t root_length(const wchar_t* path) {
    if (path[0] != 0 && path[1] == L':' && path[2] == L'\\') return 3;
    if (path[0] != L'\\' || path[1] != L'\\' || win_is_device_path(path)) return 0;
    int separators = 0;
    for (size_t at = 2; path[at] != 0; ++at)
        if (path[at] == L'\\' && ++separators == 2) return at + 1;
    return 0;
}

bool exists_exactly(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Looks up each component of full after the root, writing the path found
// into path: the component as typed if it is there, else its case variant.
bool look_up_components(wchar_t* path, size_t units) {
    size_t length = std::wcslen(full);
    if (length + 1 > units) return false;
    std::wmemcpy(path, full, length + 1);
    static wchar_t folder[WIN_PATH_UNITS];
    static wchar_t component[MAX_PATH];
    static wchar_t chosen[MAX_PATH];
    for (size_t at = root_length(path); at != 0 && at < length;) {
        size_t end = at;
        while (end < length && path[end] != L'\\') ++end;
        size_t component_length = end - at;
        if (component_length >= MAX_PATH) return false;
        std::wmemcpy(folder, path, end);
        folder[end] = 0;
        if (!exists_exactly(folder)) {
            folder[at] = 0;
            std::wmemcpy(component, path + at, component_length);
            component[component_length] = 0;
            // A variant of another length would shift the rest: none is.
            if (win_find_case_variant(folder, component, chosen, MAX_PATH) &&
                std::wcslen(chosen) == component_length)
                std::wmemcpy(path + at, chosen, component_length);
        }
        at = end + 1;
    }
    return true;
}

} // namespace

bool win_is_device_path(const wchar_t* path) {
    return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'.' || path[2] == L'?') &&
           path[3] == L'\\';
}

bool win_find_case_variant(const wchar_t* folder, const wchar_t* name, wchar_t* chosen,
                           size_t units) {
    size_t folder_length = std::wcslen(folder);
    if (folder_length + 2 > WIN_PATH_UNITS) return false;
    std::wmemcpy(pattern, folder, folder_length);
    pattern[folder_length] = L'*';
    pattern[folder_length + 1] = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        if (CompareStringOrdinal(entry.cFileName, -1, name, -1, TRUE) != CSTR_EQUAL) continue;
        size_t length = std::wcslen(entry.cFileName);
        if (length + 1 > units) continue;
        std::wmemcpy(chosen, entry.cFileName, length + 1);
        found = true;
    } while (!found && FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

bool win_path_for(const uint8_t* name, wchar_t* path, size_t units) {
    if (name[0] == 0 || units == 0 || !take_typed_name(name)) return false;
    DWORD length = GetFullPathNameW(typed, WIN_PATH_UNITS, full, nullptr);
    if (length == 0 || length >= WIN_PATH_UNITS) return false;
    // A name that ends in a separator names a folder; keep saying so.
    size_t typed_length = std::wcslen(typed);
    if (typed[typed_length - 1] == L'\\' && full[length - 1] != L'\\') {
        if (length + 2 > WIN_PATH_UNITS) return false;
        full[length++] = L'\\';
        full[length] = 0;
    }
    return look_up_components(path, units);
}

void win_path_for_screen(const wchar_t* path, char* text, size_t size) {
    if (size == 0) return;
    size_t length = std::wcslen(path);
    size_t from = length + 1 > size ? length + 1 - size : 0;
    size_t at = 0;
    for (size_t i = from; i < length && at + 1 < size; ++i) {
        wchar_t unit = path[i];
        uint8_t ch =
            unit >= 0x20 && unit < 0x7F ? static_cast<uint8_t>(unit) : cp437_from_codepoint(unit);
        text[at++] = static_cast<char>(ch != 0 ? ch : '?');
    }
    text[at] = 0;
}
