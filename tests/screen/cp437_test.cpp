// The code page table against the table of code page 437 in tests/data: every
// one of the 256 bytes, its code point, its UTF-8 form, and the way back from
// the code point to the byte.
#include "screen/platform/cp437.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/platform/terminal/term_render.h"
#include "support/cp437_codepoint.h"

namespace {

struct cp437_row {
    int byte;
    uint32_t codepoint;
    std::string name;
};

// The rows of cp437.tsv: byte, U+code point, character name.
std::vector<cp437_row> read_cp437_table() {
    std::ifstream in(std::filesystem::path(VARNETT_TEST_DATA) / "cp437.tsv");
    std::vector<cp437_row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string byte, codepoint, name;
        std::getline(fields, byte, '\t');
        std::getline(fields, codepoint, '\t');
        std::getline(fields, name);
        rows.push_back({std::stoi(byte, nullptr, 16),
                        static_cast<uint32_t>(std::stoul(codepoint.substr(2), nullptr, 16)), name});
    }
    return rows;
}

std::string utf8_of(uint32_t codepoint) {
    std::string out;
    if (codepoint < 0x80) {
        out += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        out += static_cast<char>(0xC0 | (codepoint >> 6));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codepoint >> 12));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    return out;
}

class Cp437Table : public ::testing::Test {
  protected:
    std::vector<cp437_row> rows = read_cp437_table();
    void SetUp() override {
        ASSERT_EQ(rows.size(), 256u) << "the table in tests/data holds every byte once";
        for (int byte = 0; byte < 256; ++byte) ASSERT_EQ(rows[byte].byte, byte) << "row order";
    }
};

TEST_F(Cp437Table, EveryByteHasTheCodePointOfTheTable) {
    for (const cp437_row& row : rows)
        EXPECT_EQ(cp437_codepoint(static_cast<uint8_t>(row.byte)), row.codepoint)
            << "byte 0x" << std::hex << row.byte << " " << row.name;
}

TEST_F(Cp437Table, EveryByteIsWrittenAsTheUtf8OfItsCodePoint) {
    term_render_setup({term_colours::ansi16, term_charset::utf8, false});
    for (const cp437_row& row : rows) {
        char out[4];
        int length = cp437_to_utf8(static_cast<uint8_t>(row.byte), out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(length)), utf8_of(row.codepoint))
            << "byte 0x" << std::hex << row.byte << " " << row.name;
        length = term_render_glyph(static_cast<uint8_t>(row.byte), out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(length)), utf8_of(row.codepoint))
            << "shown: byte 0x" << std::hex << row.byte << " " << row.name;
    }
}

// The bytes from 0x7F up name their glyph by the code point alone: a host
// file name with that character maps back to the byte.
TEST_F(Cp437Table, EveryCodePointFrom0x7FLeadsBackToItsByte) {
    for (const cp437_row& row : rows) {
        if (row.byte < 0x7F) continue;
        EXPECT_EQ(cp437_from_codepoint(row.codepoint), row.byte)
            << "U+" << std::hex << row.codepoint << " " << row.name;
    }
}

} // namespace
