/*
 * Drives the program in a tmux session and judges it by the screen it draws. start makes the
 * session that the later steps use, through_opening trades a key for a panel until the form is up,
 * and reach_form also checks the blank input field. The waits poll, because the program draws at
 * its own pace. Rows and columns count from 1 in row_shows, but from 0 in cursor and field
 * positions.
 */
#include "support/e2e_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "support/process.h"
#include "support/utf8.h"

const char* varnett_binary() {
    // Looked up on the first call and kept, so the warning comes once and a later change of the
    // variable has no effect. An empty variable counts as unset.
    static const char* const binary = []() -> const char* {
        const char* named = std::getenv("VARNETT_E2E_BINARY");
        if (!named || !*named) return VARNETT_BINARY;
        // Said at once: every test would fail on its first screen otherwise.
        if (access(named, X_OK) != 0)
            std::cerr << "VARNETT_E2E_BINARY=" << named << ": not a program that can be run\n";
        return named;
    }();
    return binary;
}

bool intro_panel_drawn(const tmux_session& session) {
    auto rows = session.text();
    return rows.size() >= 25 && rows[2].find("V A R N E T T") != std::string::npos &&
           utf8_characters(rows[24]).size() >= 80 && utf8_characters(rows[24])[79] == "╝";
}

std::string field_cells(const tmux_session& session, int col0) {
    auto cells = session.cells();
    std::string text;
    if (static_cast<int>(cells.size()) <= FIELD_ROW0) return text;
    const auto& row = cells[FIELD_ROW0];
    for (int col = col0; col < col0 + FIELD_WIDTH && col < static_cast<int>(row.size()); ++col)
        text += row[static_cast<size_t>(col)].glyph;
    return text;
}

std::string field_text(const tmux_session& session, int col0) {
    std::string text = field_cells(session, col0);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string padded_field(const std::string& text) {
    size_t width = static_cast<size_t>(FIELD_WIDTH);
    // Counts bytes, so the padding is right for names of one byte a character; a text that already
    // fills the field comes back unchanged.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

bool field_shows(const tmux_session& session, int col0, const std::string& text) {
    tmux_cursor c = session.cursor();
    // With col0 22 the text AB needs the cursor in column 24, and an empty text needs it in 22
    // with the field blank.
    return field_cells(session, col0) == padded_field(text) && c.visible && c.row0 == FIELD_ROW0 &&
           c.col0 == col0 + static_cast<int>(text.size());
}

void e2e_test::start(const tmux_options& options, const std::string& binary) {
    session = std::make_unique<tmux_session>(binary, options);
    // A failed ASSERT leaves this function but not its caller, hence the ASSERT_NO_FATAL_FAILURE
    // in start_at_form.
    ASSERT_TRUE(session->started()) << "tmux did not start";
    ASSERT_TRUE(session->wait_until([&] {
        std::string first = session->row_text(0);
        return !first.empty() && first.find_first_not_of(' ') != std::string::npos;
    })) << "the first screen did not come";
}

bool row_shows(const tmux_session::snapshot& shot, int row, int column, const std::string& text) {
    if (row < 1 || row > static_cast<int>(shot.rows.size())) return false;
    auto line = utf8_characters(shot.rows[static_cast<size_t>(row - 1)]);
    // Split into glyphs because a box-drawing character is several bytes but one column; a text
    // that runs past the row's end does not match.
    auto glyphs = utf8_characters(text);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        size_t at = static_cast<size_t>(column - 1) + i;
        if (at >= line.size() || line[at] != glyphs[i]) return false;
    }
    return true;
}

bool form_shown(const tmux_session::snapshot& shot) {
    // The cursor counts from 0: its column 22, row 8 is column 23, row 9 on the screen, right
    // under the first letter of the heading on row 8.
    return row_shows(shot, 25, 7, FORM_HINT_TEXT) && row_shows(shot, 8, 23, "INPUT   File") &&
           shot.cursor.visible && shot.cursor.col0 == 22 && shot.cursor.row0 == 8;
}

std::string through_opening(tmux_session& session, std::chrono::milliseconds step) {
    // The deadline holds for one wait, so the three waits together can take about 30 seconds; the
    // first to fail ends the function with the name of what was awaited.
    const auto deadline = std::chrono::seconds(10);
    if (!session.wait_until(
            [&] {
                // One snapshot serves both tests, so the two texts were on the screen together.
                auto shot = session.take_snapshot();
                return row_shows(shot, 21, 10, INTRO_KEY_TEXT) &&
                       row_shows(shot, 3, 19, "V A R N E T T");
            },
            deadline, step))
        return "the intro panel over the backdrop";
    session.send_key("Space");
    if (!session.wait_until(
            [&] {
                return row_shows(session.take_snapshot(), 16, 44, " A Contribution of $ 5.00 ");
            },
            deadline, step))
        return "the contribution panel at the second key wait";
    session.send_key("Space");
    if (!session.wait_until([&] { return form_shown(session.take_snapshot()); }, deadline, step))
        return "the form after the opening's pauses";
    return "";
}

void e2e_test::pass_opening() {
    std::string missing = through_opening(*session);
    ASSERT_TRUE(missing.empty()) << missing;
}

bool e2e_test::wait_for_form() const {
    return session->wait_until([&] { return form_shown(session->take_snapshot()); });
}

void e2e_test::reach_form() {
    ASSERT_NO_FATAL_FAILURE(pass_opening());
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, INPUT_COL0, ""); },
                                    std::chrono::seconds(30)))
        << "the form did not come";
    ASSERT_TRUE(session->screen_contains(FORM_HINT_TEXT));
}

void e2e_test::start_at_form(const tmux_options& options, const std::string& binary) {
    ASSERT_NO_FATAL_FAILURE(start(options, binary));
    ASSERT_NO_FATAL_FAILURE(reach_form());
}

// Sends without looking at the screen, so the form must be up already.
void e2e_test::enter_names(const std::string& input, const std::string& output) {
    session->send_text(input);
    session->send_key("Enter");
    session->send_text(output);
    session->send_key("Enter");
}

bool e2e_test::row_shows(int row, int column, const std::string& text) const {
    auto cells = session->cells();
    if (row < 1 || row > static_cast<int>(cells.size())) return false;
    const auto& line = cells[static_cast<size_t>(row - 1)];
    auto glyphs = utf8_characters(text);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        size_t at = static_cast<size_t>(column - 1) + i;
        if (at >= line.size() || line[at].glyph != glyphs[i]) return false;
    }
    return true;
}

void e2e_test::end_by_signal(int signal_number) {
    // Taken before the signal, because the wait below needs the number once the program is gone.
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(session->send_signal(signal_number));
    ASSERT_TRUE(session->wait_until([&] { return process_gone(pid); }))
        << "the program is still running";
    ASSERT_TRUE(session->wait_for_exit());
    // For SIGTERM, number 15, this is 143.
    EXPECT_EQ(session->exit_status(), 128 + signal_number);
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

void e2e_test::SetUp() {
    // A skip here keeps the test body from running, though TearDown still runs.
    if (!tmux_installed()) GTEST_SKIP() << "skipped: install tmux";
}

void e2e_test::TearDown() {
    // session is null when a test failed before start made one.
    if (HasFailure() && session) std::cerr << session->dump();
}
