// UTF-8 as the tests read it back from the terminal and from fixtures.
#pragma once

#include <string>
#include <vector>

// The length of the character that begins with this byte (1 to 4).
inline int utf8_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The text split into its characters, one string each.
inline std::vector<std::string> utf8_characters(const std::string& text) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t length = static_cast<size_t>(utf8_length(static_cast<unsigned char>(text[i])));
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return characters;
}
