#include "support/screen_fixture.h"

#include <cstdio>

#include "screen/scr.h"
#include "support/mem_pc.h"

void pc_screen_test::SetUp() {
    mem_pc_install();
    scr_reset_settings();
}

namespace {

std::string cell_name(int column, int row) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d)", column, row);
    return text;
}

std::string hex_byte(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

int hex_pair(const std::string& row, size_t cell) {
    return std::stoi(row.substr(2 * cell, 2), nullptr, 16);
}

} // namespace

::testing::AssertionResult screen_rect_is(int column, int row,
                                          const std::vector<std::string>& glyph_fixture,
                                          const std::vector<std::string>& attr_fixture) {
    if (!attr_fixture.empty() && attr_fixture.size() != glyph_fixture.size())
        return ::testing::AssertionFailure()
               << "fixture has " << glyph_fixture.size() << " glyph rows but "
               << attr_fixture.size() << " attribute rows";
    for (size_t r = 0; r < glyph_fixture.size(); ++r) {
        const std::string& glyphs = glyph_fixture[r];
        if (!attr_fixture.empty() && attr_fixture[r].size() != 2 * glyphs.size())
            return ::testing::AssertionFailure()
                   << "fixture row " << r << ": attribute row does not match its glyph row";
        for (size_t c = 0; c < glyphs.size(); ++c) {
            int col = column + static_cast<int>(c);
            int rw = row + static_cast<int>(r);
            uint8_t want = static_cast<uint8_t>(glyphs[c]);
            uint8_t got = mem_pc_glyph(col, rw);
            if (got != want)
                return ::testing::AssertionFailure()
                       << "glyph at " << cell_name(col, rw) << " is " << hex_byte(got)
                       << ", expected " << hex_byte(want) << "\n"
                       << mem_pc_dump();
            if (attr_fixture.empty()) continue;
            int want_attr = hex_pair(attr_fixture[r], c);
            uint8_t got_attr = mem_pc_attr(col, rw);
            if (got_attr != want_attr)
                return ::testing::AssertionFailure()
                       << "attribute at " << cell_name(col, rw) << " is " << hex_byte(got_attr)
                       << ", expected " << hex_byte(want_attr) << "\n"
                       << mem_pc_dump();
        }
    }
    return ::testing::AssertionSuccess();
}
