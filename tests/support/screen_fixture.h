// Helpers for tests that draw on the in-memory PC and read the cells back.
// Snapshots of the whole screen, the cell pattern and the outside check are
// in panel_fixture.h (screen_bytes, fill_screen_pattern, changed_outside).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A freshly booted in-memory PC (black blanks, cursor top left, no keys, no
// bells) with the screen layer's settings at their start values.
class pc_screen_test : public ::testing::Test {
  protected:
    void SetUp() override;
};

// Compares the rectangle whose top-left cell is (column, row) with a text
// fixture: one string of glyph bytes for each row, and optionally one string
// of attributes for each row, two hex digits a cell ("1E1E70"). Every row of
// the fixture gives the width of its own row. On a mismatch the message names
// the first differing cell and carries the whole screen.
::testing::AssertionResult screen_rect_is(int column, int row,
                                          const std::vector<std::string>& glyph_fixture,
                                          const std::vector<std::string>& attr_fixture = {});
