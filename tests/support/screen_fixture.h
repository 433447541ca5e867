// Test support for what the program draws on the in-memory PC: a freshly
// booted PC for each test, and one format for an expected rectangle of the
// screen. Glyph rows hold code page 437 shown as UTF-8; attribute rows hold
// one letter a cell, from a legend the test gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// A freshly booted in-memory PC (black blanks, cursor top left, no keys, no
// bells) with the screen layer's settings at their start values.
class pc_screen_test : public ::testing::Test {
  protected:
    void SetUp() override;
};

// The same, with the panels' shared text buffers zeroed.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

struct attr_letter {
    char letter;
    uint8_t attribute;
};
using attr_legend = std::initializer_list<attr_letter>;

// The letter of an attribute in the legend, '?' when it has none.
char letter_of(uint8_t attribute, attr_legend legend);
// Code page 437 bytes as the UTF-8 of their glyphs, as glyph rows hold them.
std::string cp437_as_utf8(const std::string& bytes);

// Rows of glyphs of the rectangle, joined by line breaks.
std::string glyph_rows(int column, int row, int width, int height);
// Rows of attribute letters of the rectangle, joined by line breaks.
std::string attr_rows(int column, int row, int width, int height, attr_legend legend);
// The rows of a fixture joined by line breaks, as glyph_rows and attr_rows give them.
std::string joined(const std::vector<std::string>& rows);

// Compares the rectangle whose top-left cell is (column, row) with glyph rows
// and attribute rows; each row gives the width of its own row, and a '.' in
// both marks a cell that the comparison leaves out. On a mismatch the message
// names the first differing cell and carries the whole screen.
::testing::AssertionResult screen_rect_is(int column, int row,
                                          const std::vector<std::string>& glyphs,
                                          const std::vector<std::string>& attrs,
                                          attr_legend legend);

// The whole screen memory, glyph and attribute bytes.
std::vector<uint8_t> screen_bytes();
// Fills every cell with its own glyph and attribute, so that any cell a
// routine writes or restores wrongly differs from what it was.
void fill_screen_pattern();
// Whether any cell outside the rectangle differs from the bytes given.
bool changed_outside(const std::vector<uint8_t>& before, int column, int row, int width,
                     int height);
