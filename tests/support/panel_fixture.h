// Test support for the panels: the in-memory PC made fresh for each test, and
// rectangles of the screen as text so that a test can hold an expected screen
// as glyph rows (code page 437 shown as UTF-8) and attribute rows (one letter
// a cell, from a legend the test gives).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct attr_letter {
    char letter;
    uint8_t attribute;
};

// Rows of glyphs of the rectangle, joined by line breaks.
std::string glyph_rows(int column, int row, int width, int height);
// Rows of attribute letters of the rectangle, joined by line breaks; an
// attribute missing from the legend shows as '?'.
std::string attr_rows(int column, int row, int width, int height,
                      std::initializer_list<attr_letter> legend);
// The rows of a fixture joined by line breaks, as glyph_rows and attr_rows give them.
std::string joined(const std::vector<std::string>& rows);

// The whole screen memory, glyph and attribute bytes.
std::vector<uint8_t> screen_bytes();
// Fills every cell with its own glyph and attribute, so that any cell a
// routine writes or restores wrongly differs from what it was.
void fill_screen_pattern();
// Whether any cell outside the rectangle differs from the bytes given.
bool changed_outside(const std::vector<uint8_t>& before, int column, int row, int width,
                     int height);

// A freshly booted in-memory PC, the screen layer at its start settings and
// the shared text buffers zeroed.
class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override;
};
