// The fixture of the end-to-end tests: the real program in a private tmux
// server, one way past its opening to the file-name form, and the screen in
// the failure message of a test that failed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/screen_texts.h"
#include "support/tmux.h"

// The program under test: the one built beside the tests, or the build of it
// that the environment's VARNETT_E2E_BINARY names (the static one, say).
const char* varnett_binary();

// Whether the intro panel is drawn whole over the backdrop. A frame is
// written row by row, and the backdrop's bottom right corner comes last.
bool intro_panel_drawn(const tmux_session& session);

// The FIELD_WIDTH cells of the form's field from col0 (INPUT_COL0 or
// OUTPUT_COL0) as text; field_text without the blanks behind the name.
std::string field_cells(const tmux_session& session, int col0);
std::string field_text(const tmux_session& session, int col0);
// The text filled up with blanks to the field's width.
std::string padded_field(const std::string& text);
// The field holds the text and the cursor stands in the cell right behind it.
bool field_shows(const tmux_session& session, int col0, const std::string& text);

// Whether row and column (from 1) on begin the text, glyph for glyph.
bool row_shows(const tmux_session::snapshot& shot, int row, int column, const std::string& text);
// Through the opening as e2e_test::pass_opening goes, each wait one call of
// tmux a poll: what did not come, or empty.
std::string through_opening(tmux_session& session,
                            std::chrono::milliseconds step = std::chrono::milliseconds(20));
// The form, with the cursor in the first cell of the input field.
bool form_shown(const tmux_session::snapshot& shot);

class e2e_test : public ::testing::Test {
  protected:
    std::unique_ptr<tmux_session> session;

    // Starts the program and waits for its first screen: whatever it shows
    // first, its top-left cell is drawn.
    // The binary may be another program that runs it, such as a shell script.
    void start(const tmux_options& options = {}, const std::string& binary = varnett_binary());
    // Through the opening: each of its two key waits gets its key only once
    // the panel it waits under is on the screen, so no key is left over for
    // the form, and the form's keys go only after the form is there.
    void pass_opening();
    // The form, with the cursor in the first cell of the input field.
    bool wait_for_form() const;
    // From the opening on to the form: the input field blank with the cursor
    // in its first cell and the hint on row 25.
    void reach_form();
    // The program started and brought to the form.
    void start_at_form(const tmux_options& options = {},
                       const std::string& binary = varnett_binary());
    // Both names typed, each ended with ENTER, as a user fills in the form.
    void enter_names(const std::string& input, const std::string& output);
    // Whether row and column (from 1) on begin the text, glyph for glyph.
    bool row_shows(int row, int column, const std::string& text) const;
    // Sends the program a signal that ends it and checks that it ended as a
    // shell reports it (status 128 + n) with the terminal's modes as before.
    void end_by_signal(int signal_number);
    // A file in the folder the program runs in.
    std::string path(const std::string& name) const { return session->workdir() + "/" + name; }

    // Skips the test, saying why, where tmux is not installed.
    void SetUp() override;
    void TearDown() override;
};
