// The main loop driven through the in-memory PC: the form, the validation
// messages, the commands typed as names, the again prompt and the end of the
// run, with real files in a folder of the test's own.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "files/files.h"
#include "main_flow/main_flow.h"
#include "screen/platform/cp437.h"
#include "screen/scr.h"
#include "support/main_loop_seam.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"
#include "support/scratch_folder.h"
#include "support/screen_fixture.h"

namespace {

namespace fs = std::filesystem;

// This is the second code of an extended key. It goes out after a 0, as in {0, SCAN_UP}, and not
// by itself.
constexpr uint8_t SCAN_UP = 0x48;

// Attribute letters of the form's fixtures.
constexpr attr_legend FORM_LEGEND = {
    {'k', BLACK_ON_BLACK}, {'c', BLUE_ON_CYAN}, {'w', WHITE_ON_BLACK},
    {'g', BLACK_ON_GREY},  {'r', WHITE_ON_RED},
};

char attr_letter(uint8_t attribute) {
    return letter_of(attribute, FORM_LEGEND);
}

// Compares the rectangle from (column, row) with the form's fixture rows; a
// '.' in both marks a cell that belongs to someone else.
::testing::AssertionResult rect_is(int column, int row, const std::vector<std::string>& glyphs,
                                   const std::vector<std::string>& attrs) {
    return screen_rect_is(column, row, glyphs, attrs, FORM_LEGEND);
}

// Reads the live screen with one attribute letter per cell. Columns count from 1 and both ends are
// included, so 23 to 34 gives twelve letters, the width of a name field.
std::string attr_row(int row, int from = 1, int to = 80) {
    std::string letters;
    for (int column = from; column <= to; ++column)
        letters.push_back(attr_letter(mem_pc_attr(column, row)));
    return letters;
}

// Row 25 after a rejection: blank grey with the messages in red.
struct status_row {
    std::string glyphs = std::string(80, ' ');
    std::string attrs = std::string(80, 'g');
    // The column counts from 1, hence the minus one. Exactly as many cells are replaced as the
    // message has characters, so both strings stay 80 long as long as the message ends by column
    // 80. Returning the object allows calls to be chained. For example, the 26 characters of
    // INPUT_CANT_OPEN at column 12 fill columns 12 to 37 and the 28 of OUTPUT_LEFT_BLANK at column
    // 42 fill 42 to 69, so both fit on the row together.
    status_row& with(const std::string& message, int column) {
        glyphs.replace(static_cast<size_t>(column - 1), message.size(), message);
        attrs.replace(static_cast<size_t>(column - 1), message.size(), message.size(), 'r');
        return *this;
    }
};

// Exactly 80 characters: six blanks, 68 of text and six blanks. It is compared with the whole of
// row 25, so the blanks at both ends count.
const std::string HINT =
    "      Type INPUT File and push ENTER, then Type OUTPUT File and Push ENTER      ";
const std::string INPUT_CANT_OPEN = " INPUT File Can't be Open ";
const std::string OUTPUT_LEFT_BLANK = " OUTPUT File left in BLANKS ";

// A snapshot holds two bytes per cell, the character first and its attribute after it, row by row.
// Row 9, column 23 is cell 8 * 80 + 22 = 662, so its character is byte 1324 and its attribute byte
// 1325. Rows and columns count from 1 and both ends are included.
std::string snapshot_text(const std::vector<uint8_t>& snapshot, int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column)
        text.push_back(static_cast<char>(snapshot[2 * ((row - 1) * 80 + column - 1)]));
    return text;
}

std::string snapshot_attrs(const std::vector<uint8_t>& snapshot, int row) {
    std::string letters;
    for (int column = 1; column <= 80; ++column)
        letters.push_back(attr_letter(snapshot[2 * ((row - 1) * 80 + column - 1) + 1]));
    return letters;
}

// Stops at the first zero byte, so an emptied name compares equal to "" whatever bytes may follow
// the zero.
std::string name_of(const uint8_t* name) {
    return reinterpret_cast<const char*>(name);
}

// Runs the whole program in a fresh folder. Until the form is on the screen,
// every key wait gets a blank, so the opening panels pass whatever keys they
// wait for; from then on each wait gets the next arrival: one or more codes
// that reach the type-ahead together.
class main_loop_test : public ::testing::Test {
  protected:
    void SetUp() override {
        mem_pc_install();
        scr_reset_settings();
        folder = make_scratch_folder("loop");
        ASSERT_NE(folder, "");
        // Remembered before the change of folder, so that TearDown can go back. The program is
        // given bare names such as IN.TXT, which resolve against the current folder; that is why
        // the test has to stand inside its own.
        previous = fs::current_path();
        fs::current_path(folder);
        // The hook holds a pointer to this fixture, so TearDown takes it out before the fixture is
        // destroyed.
        mem_pc_on_wait([this] { deliver(); });
    }
    void TearDown() override {
        mem_pc_on_wait(nullptr);
        // Leaving the folder comes before deleting it, because Windows does not remove a folder
        // that is some process's current one.
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // Every character becomes an arrival of its own and therefore uses up one key wait. Tests that
    // index waits rely on this: "IN.TXT\r" accounts for waits 0 to 6.
    void type(const std::string& text) {
        for (char c : text) arrivals.push_back({static_cast<uint8_t>(c)});
    }
    // Queues all the codes for a single wait. The first one answers that wait and the rest stay in
    // the type-ahead, which is how keys typed ahead and two-code extended keys are played.
    void arrive(const std::vector<uint8_t>& codes) { arrivals.push_back(codes); }
    // Written in binary so that the CR LF reaches the disk unchanged on every platform; a later
    // test compares the file byte for byte.
    void make_file(const std::string& name, const std::string& bytes = "A LINE\r\n") {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    // True when the run ended its own way, false when it waited for a key
    // after the last arrival.
    bool run() {
        // varnett_main returns only when the program ends by itself. When deliver() leaves a wait
        // without a key, the in-memory PC throws instead, which unwinds out of the program and
        // leaves the screen and the name buffers as they were for the test to examine.
        try {
            varnett_main();
            return true;
        } catch (const mem_pc_script_ended&) {
            return false;
        }
    }

    // The argument orders differ: mem_pc_row_text takes the row first, mem_pc_attr the column.
    // Columns 23 and 45 are where the two labels of the form begin.
    bool form_on_screen() {
        return mem_pc_row_text(8, 23, 34) == "INPUT   File" && mem_pc_attr(23, 8) == BLUE_ON_CYAN &&
               mem_pc_row_text(8, 45, 56) == "OUTPUT  File";
    }

    void deliver() {
        // Once set, the flag stays set. The help panel and the again prompt can hide the form
        // later, and looking afresh at each wait would then feed blanks in place of the queued
        // keys.
        if (!form_seen) form_seen = form_on_screen();
        if (!form_seen) {
            mem_pc_script({' '});
            return;
        }
        // The snapshot is taken before the queue is examined, so the wait that ends the run is
        // recorded too. With every arrival read at its own wait, n arrivals give n + 1 snapshots,
        // and waits[i] shows the screen just before arrival i is handed over.
        waits.emplace_back(video_mem, video_mem + SCREEN_BYTES);
        if (arrivals.empty()) return;
        // Copied out because pop_front destroys the element that front() refers to.
        std::vector<uint8_t> codes = arrivals.front();
        arrivals.pop_front();
        mem_pc_arrive(codes);
    }

    void expect_status(const status_row& expected) {
        EXPECT_EQ(mem_pc_row_text(25), expected.glyphs);
        EXPECT_EQ(attr_row(25), expected.attrs);
    }
    void expect_hint() {
        EXPECT_EQ(mem_pc_row_text(25), HINT);
        EXPECT_EQ(attr_row(25), std::string(80, 'g'));
    }
    // The farewell panel by itself leaves the cursor at column 39 of row 15, so column 1 of row 22
    // shows that the program went on past the panel to its end. Other tests use the line break
    // count alone for this: 1 after a finished run, 0 while the program still waits.
    void expect_ended_at_farewell() {
        EXPECT_EQ(mem_pc_line_breaks(), 1);
        EXPECT_TRUE(mem_pc_cursor_visible());
        EXPECT_EQ(mem_pc_cursor_column(), 1);
        EXPECT_EQ(mem_pc_cursor_row(), 22);
        EXPECT_EQ(cursor_shape_top, 6);
        EXPECT_EQ(cursor_shape_bottom, 7);
    }

    fs::path folder;
    fs::path previous;
    // One element for each key wait after the form has appeared, taken from the front.
    std::deque<std::vector<uint8_t>> arrivals;
    std::vector<std::vector<uint8_t>> waits; // the screen at each key wait after the opening
    bool form_seen = false;
};

TEST_F(main_loop_test, FormStandsInTheWorkAreaWithItsShadowAndTheHintBelow) {
    EXPECT_FALSE(run());
    // The rectangle begins at column 14, row 5. The INPUT label stands at offset 9 and the OUTPUT
    // label at offset 31, which gives columns 23 and 45. The runs of 'w' one row further down are
    // the two name fields, on row 9 in columns 23 to 34 and 45 to 56, and the other tests read
    // them there.
    EXPECT_TRUE(rect_is(14, 5,
                        {
                            "..                                                 ",
                            "██  ┌───────────────────────────────────────────┐  ",
                            "██  │                                           │  ",
                            "██  │    INPUT   File          OUTPUT  File     │  ",
                            "██  │                                           │  ",
                            "██  │                                           │  ",
                            "██  │ /H  Backspace  Delete  Insert  /Q  ENTER  │  ",
                            "██  └───────────────────────────────────────────┘  ",
                            "██                                                 ",
                            "████████████████████████████████████████████████...",
                        },
                        {
                            "..ccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkcccccccwwwwwwwwwwwwccccccccccwwwwwwwwwwwwcccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkccccccccccccccccccccccccccccccccccccccccccccccccc",
                            "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...",
                        }));
    expect_hint();
    EXPECT_TRUE(mem_pc_cursor_visible());
    EXPECT_EQ(mem_pc_cursor_column(), 23);
    EXPECT_EQ(mem_pc_cursor_row(), 9);
    EXPECT_EQ(cursor_shape_top, 6);
    EXPECT_EQ(cursor_shape_bottom, 7);
    EXPECT_EQ(active_page, 0);
    // The input's copy waits for a name; the output's follows its buffer.
    EXPECT_EQ(name_of(in_shown), std::string(12, ' '));
    EXPECT_EQ(name_of(out_shown), "");
}

struct rejection_case {
    // Serves as the test's name as well as its printed form, so GoogleTest needs it to be unique
    // and made of letters, digits and underscores.
    const char* label;
    const char* input_keys;
    const char* output_keys;
    bool input_message;
    bool output_message;
    friend std::ostream& operator<<(std::ostream& out, const rejection_case& c) {
        return out << c.label;
    }
};

class rejection_test : public main_loop_test,
                       public ::testing::WithParamInterface<rejection_case> {};

TEST_P(rejection_test, PutsItsMessagesOnRow25AndDrawsTheFormAgain) {
    const rejection_case& c = GetParam();
    make_file("IN.TXT");
    // A folder under a valid name, for the case where the input exists but is not a file.
    fs::create_directory(folder / "SUB");
    type(c.input_keys);
    type(c.output_keys);
    EXPECT_FALSE(run()); // waits in the input field of the form drawn again

    status_row expected;
    // Each message is placed separately, so in the "both" case row 25 has to show the two side by
    // side.
    if (c.input_message) expected.with(INPUT_CANT_OPEN, 12);
    if (c.output_message) expected.with(OUTPUT_LEFT_BLANK, 42);
    expect_status(expected);
    EXPECT_EQ(in_bad, c.input_message);
    EXPECT_EQ(out_bad, c.output_message);
    // A rejected name is emptied. The editor holds the input in its working
    // form now, whose first byte is the length.
    EXPECT_EQ(in_name[0] == 0, c.input_message);
    EXPECT_EQ(out_name[0] == 0, c.output_message);
    EXPECT_EQ(mem_pc_cursor_column(), 23);
    EXPECT_EQ(mem_pc_cursor_row(), 9);
    // Most cases give OUT as the output name. It must not appear on disk, since a rejected pair of
    // names never gets as far as the conversion.
    EXPECT_FALSE(fs::exists(folder / "OUT"));
}

// A command counts only when its slash comes first: " /Q" begins with a blank and is therefore
// looked up as a file name and rejected. /H is a command in the input field but a plain name in
// the output field, so that case raises no output message; its missing input keeps the conversion
// from starting.
INSTANTIATE_TEST_SUITE_P(
    names, rejection_test,
    ::testing::Values(rejection_case{"missing_input", "NOFILE\r", "OUT\r", true, false},
                      rejection_case{"empty_input", "\r", "OUT\r", true, false},
                      rejection_case{"input_is_a_folder", "SUB\r", "OUT\r", true, false},
                      rejection_case{"blank_output", "IN.TXT\r", "\r", false, true},
                      rejection_case{"output_begins_with_a_blank", "IN.TXT\r", " OUT\r", false,
                                     true},
                      rejection_case{"both", "NOFILE\r", "\r", true, true},
                      rejection_case{"blank_slash_q_is_a_name", " /Q\r", "OUT\r", true, false},
                      rejection_case{"slash_h_is_an_output_name", "NOFILE\r", "/H\r", true, false},
                      rejection_case{"tab_ends_fields_like_enter", "NOFILE\t", "\t", true, true}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(main_loop_test, RejectedInputStaysShownWhileEnterAtOnceSubmitsItEmpty) {
    type("NOFILE\rOUT\r");
    // The first ENTER submits the input field untouched. The field still displays NOFILE, but its
    // buffer was emptied by the rejection, so the empty name is rejected again. The second ENTER
    // submits OUT, which was accepted and kept.
    type("\r\r");
    EXPECT_FALSE(run());

    expect_status(status_row().with(INPUT_CANT_OPEN, 12));
    EXPECT_EQ(mem_pc_row_text(9, 23, 34), "NOFILE      ");
    EXPECT_EQ(mem_pc_row_text(9, 45, 56), "OUT         ");
    // in_shown is the copy for display and in_name the buffer that is submitted. After a rejection
    // the two differ, and this test pins that difference.
    EXPECT_EQ(name_of(in_shown), "NOFILE");
    EXPECT_EQ(name_of(in_name), "");
    EXPECT_EQ(name_of(out_name), "OUT");
    EXPECT_EQ(attr_row(9, 23, 34), std::string(12, 'w'));
}

TEST_F(main_loop_test, BlankOutputShowsWhatWasTypedWithItsBufferEmpty) {
    make_file("IN.TXT");
    // The output begins with blanks, so it is rejected even though an X follows.
    type("IN.TXT\r  X\r");
    type("\r\r"); // the input is kept; the output is empty, so blank again
    EXPECT_FALSE(run());

    // "IN.TXT\r" uses waits 0 to 6 and "  X\r" waits 7 to 10, so wait 11 is the first of the form
    // drawn again. The size is asserted first because the index would otherwise run past the end.
    ASSERT_GE(waits.size(), 12u);
    const std::vector<uint8_t>& redrawn = waits[11]; // the first key wait of the second form
    EXPECT_EQ(snapshot_text(redrawn, 9, 45, 56), "  X         ");
    EXPECT_EQ(snapshot_text(redrawn, 9, 23, 34), "IN.TXT      ");
    expect_status(status_row().with(OUTPUT_LEFT_BLANK, 42));
    // Drawn for the third time, the output field follows its empty buffer.
    EXPECT_EQ(mem_pc_row_text(9, 45, 56), std::string(12, ' '));
    EXPECT_EQ(mem_pc_row_text(9, 23, 34), "IN.TXT      ");
}

struct command_case {
    const char* label;
    const char* keys;
    friend std::ostream& operator<<(std::ostream& out, const command_case& c) {
        return out << c.label;
    }
};

class quit_test : public main_loop_test, public ::testing::WithParamInterface<command_case> {};

TEST_P(quit_test, EndsTheRunWithoutConverting) {
    make_file("IN.TXT");
    type(GetParam().keys);
    EXPECT_TRUE(run());
    expect_ended_at_farewell();
    EXPECT_FALSE(fs::exists(folder / "OUT.TXT"));
    // IN.TXT must be the sole entry in the folder. This also catches an output file created under
    // some other name, which the check for OUT.TXT would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The last two cases quit from later points: from the output field once an input name has been
// entered, and from the input field after an empty input and a blank output have been rejected.
INSTANTIATE_TEST_SUITE_P(names, quit_test,
                         ::testing::Values(command_case{"in_input", "/Q\r"},
                                           command_case{"lower_case", "/q\r"},
                                           command_case{"quit_spelled_out", "/QUIT\r"},
                                           command_case{"by_tab", "/Q\t"},
                                           command_case{"in_output", "IN.TXT\r/Q\r"},
                                           command_case{"after_a_rejection", "\r\r/Q\r"}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(main_loop_test, SlashHInTheInputOpensHelpAndEditsTheSameNameAgain) {
    type("/H\r");
    arrive({ESC_CH});
    type("\r"); // "/H" is still in the buffer: help again
    arrive({ESC_CH});
    EXPECT_FALSE(run());

    // Waits: "/", "H", ENTER, ESC in the help panel, ENTER, ESC in the help
    // panel, and the input field once more.
    ASSERT_EQ(waits.size(), 7u);
    // The indexes count from 0, so 3 and 5 are the two waits for ESC. The form's label must be
    // gone there, which shows that the help panel covers it, and at 4 and 6 the field must be back
    // with the name unchanged.
    for (size_t at : {3u, 5u}) EXPECT_NE(snapshot_text(waits[at], 8, 23, 34), "INPUT   File");
    for (size_t at : {4u, 6u}) EXPECT_EQ(snapshot_text(waits[at], 9, 23, 34), "/H          ");
    EXPECT_TRUE(form_on_screen());
    EXPECT_TRUE(mem_pc_cursor_visible());
    EXPECT_EQ(mem_pc_cursor_row(), 9);
    expect_hint();
}

// From the form to the again prompt with IN.TXT converted into OUT.TXT.
class again_test : public main_loop_test {
  protected:
    void SetUp() override {
        // The base SetUp comes first because it creates the folder and enters it; make_file needs
        // that folder. The keys are merely queued here, so a test can still add arrivals or clear
        // them before it calls run().
        main_loop_test::SetUp();
        make_file("IN.TXT");
        type("IN.TXT\rOUT.TXT\r");
    }
};

TEST_F(again_test, AcceptedAtOnceKeepsTheHintAndWaitsAtThePrompt) {
    EXPECT_FALSE(run());
    expect_hint();
    EXPECT_EQ(mem_pc_row_text(18, 22, 58), "Do you want to shoot another Document");
}

TEST_F(again_test, AcceptedAfterARejectionLeavesRow25BlankAndGrey) {
    // Drops the keys queued by SetUp. The new ones leave the output blank for a rejection; then
    // ENTER keeps IN.TXT and OUT.TXT is typed as the output. Row 25 must end up without the
    // message and also without the hint.
    arrivals.clear();
    type("IN.TXT\r\r");
    type("\rOUT.TXT\r");
    EXPECT_FALSE(run());
    expect_status(status_row());
}

TEST_F(again_test, EscEndsTheRunWithTheUnderlineCursorOnRow22) {
    arrive({ESC_CH});
    EXPECT_TRUE(run());
    expect_ended_at_farewell();
}

TEST_F(again_test, OtherKeysAreIgnored) {
    // Tab is among the ignored keys here, although it ends a field in the form. The empty queue at
    // the end shows that each key was read before the ESC that ended the run.
    type("xQ \t\b");
    arrive({ESC_CH});
    EXPECT_TRUE(run());
    EXPECT_EQ(mem_pc_line_breaks(), 1);
    EXPECT_TRUE(arrivals.empty());
}

TEST_F(again_test, ExtendedKeyIsReadWholeEvenWhenItsSecondCodeLooksLikeEsc) {
    // The 0 and its second code come at separate waits, so the prompt has to wait again after the
    // 0. Taken by itself, the second code would count as ESC and end the run.
    arrive({0});
    arrive({ESC_CH}); // the scan code of Alt+]
    arrive({ENTER_CH});
    EXPECT_FALSE(run()); // in the next cycle's form
    EXPECT_TRUE(arrivals.empty());
    expect_hint();
    EXPECT_EQ(mem_pc_line_breaks(), 0);
}

TEST_F(again_test, ExtendedKeyIsReadWholeEvenWhenItsSecondCodeLooksLikeEnter) {
    // Here both codes arrive together. If the second were taken for ENTER, the next cycle would
    // begin before the ESC is delivered at the prompt.
    arrive({0, ENTER_CH});
    arrive({0, SCAN_UP});
    arrive({ESC_CH});
    EXPECT_TRUE(run());
    EXPECT_EQ(mem_pc_line_breaks(), 1);
}

TEST_F(again_test, KeysTypedBeforeThePromptAreDiscarded) {
    arrivals.clear();
    type("IN.TXT\rOUT.TXT");
    // The first code ends the output field and starts the conversion while the other two wait in
    // the type-ahead. If they were still there when the prompt reads its key, the ESC would end
    // the run; the 0 line breaks checked below rule that out.
    arrive({ENTER_CH, ESC_CH, 'x'}); // ESC and x typed ahead during the conversion
    arrive({ENTER_CH});
    EXPECT_FALSE(run());
    EXPECT_EQ(mem_pc_line_breaks(), 0);
    expect_hint();
}

TEST_F(again_test, EnterStartsACleanCycleOnTheWorkAreaAsItWas) {
    arrive({ENTER_CH});
    EXPECT_FALSE(run());

    ASSERT_GE(waits.size(), 1u);
    const std::vector<uint8_t>& first_form = waits[0];
    // A row takes 80 * 2 = 160 bytes, so this compares everything but the first and the last row.
    // The screen at the final wait is still in video_mem, and row 25 is checked separately by
    // expect_hint().
    EXPECT_TRUE(std::equal(first_form.begin() + 160, first_form.end() - 160, video_mem + 160))
        << mem_pc_dump();
    expect_hint();
    EXPECT_EQ(mem_pc_row_text(9, 23, 34), std::string(12, ' '));
    EXPECT_EQ(mem_pc_row_text(9, 45, 56), std::string(12, ' '));
    EXPECT_EQ(name_of(in_name), "");
    EXPECT_EQ(name_of(out_name), "");
    // The input's copy waits for a name; the output's follows its buffer.
    EXPECT_EQ(name_of(in_shown), std::string(12, ' '));
    EXPECT_EQ(name_of(out_shown), "");
}

TEST_F(main_loop_test, LowerCaseFileOnDiskIsFoundByItsUpperCaseName) {
    make_file("in.txt");
    type("in.txt\rout.txt\r");
    // A single ESC is enough because the names are accepted and lead to the again prompt; a
    // rejection would have drawn the form again.
    arrive({ESC_CH});
    EXPECT_TRUE(run());
    EXPECT_EQ(mem_pc_line_breaks(), 1);
}

struct refusal_case {
    const char* label;
    const char* output_keys;
    const char* message;
    friend std::ostream& operator<<(std::ostream& out, const refusal_case& c) {
        return out << c.label;
    }
};

class refused_conversion_test : public main_loop_test,
                                public ::testing::WithParamInterface<refusal_case> {};

TEST_P(refused_conversion_test, SaysWhyAndAsksForTheOutputAgain) {
    make_file("IN.TXT");
    fs::create_directory(folder / "SUB");
    type("IN.TXT\r");
    type(GetParam().output_keys);
    type("\r\r"); // the input is kept; the output is empty, so blank
    EXPECT_FALSE(run());

    // The 7 keys of "IN.TXT\r" and the keys for the output each use one wait. With "SUB\r" that is
    // 7 + 4 = 11, the index of the first wait in the form drawn after the refusal.
    size_t first_key_of_new_form = 7 + std::strlen(GetParam().output_keys);
    ASSERT_GT(waits.size(), first_key_of_new_form);
    // The refusal has to be read from the snapshot. By the end of the run the two further ENTERs
    // have submitted a blank output, and its message has replaced this one on row 25.
    const std::vector<uint8_t>& refused = waits[first_key_of_new_form];
    status_row expected = status_row().with(GetParam().message, 42);
    EXPECT_EQ(snapshot_text(refused, 25, 1, 80), expected.glyphs);
    EXPECT_EQ(snapshot_attrs(refused, 25), expected.attrs);
    EXPECT_EQ(snapshot_text(refused, 9, 23, 34), "IN.TXT      ");
    expect_status(status_row().with(OUTPUT_LEFT_BLANK, 42));

    std::ifstream in(folder / "IN.TXT", std::ios::binary);
    // This matters most in the case where the output names the input: opening it for writing would
    // have emptied the document before the refusal.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "A LINE\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    names, refused_conversion_test,
    ::testing::Values(refusal_case{"folder", "SUB\r", " OUTPUT File Can't be Open "},
                      refusal_case{"missing_folder", "NOSUCH\\A\r", " OUTPUT File Can't be Open "},
                      refusal_case{"same_file", "in.txt\r", " OUTPUT File is the INPUT File "}),
    [](const auto& p) { return std::string(p.param.label); });

// The row-25 messages of each conversion outcome, drawn over a hint line.
struct outcome_case {
    const char* label;
    convert_outcome outcome;
    bool refused;
    const char* message; // nullptr: row 25 keeps the hint
    // Left at 0 when there is no message, as it is not read then.
    int column;
    bool in_bad_after;
    bool out_bad_after;
    friend std::ostream& operator<<(std::ostream& out, const outcome_case& c) {
        return out << c.label;
    }
};

class outcome_message_test : public ::testing::TestWithParam<outcome_case> {
  protected:
    void SetUp() override {
        mem_pc_install();
        scr_reset_settings();
        // Puts the hint on row 25 first, so that the outcome without a message can be told apart
        // from one that wipes the row.
        show_hint_line();
    }
};

TEST_P(outcome_message_test, RefusalsMarkTheNameToTypeAgain) {
    const outcome_case& c = GetParam();
    in_bad = false;
    out_bad = false;
    // The result tells whether the outcome is a refusal, which marks one name as bad so that it is
    // typed again. Every other outcome goes on to show_conversion_failure, which writes nothing
    // for done and leaves both flags alone for read and write errors.
    EXPECT_EQ(show_refusal_and_mark_name(c.outcome), c.refused);
    if (!c.refused) show_conversion_failure(c.outcome);

    if (c.message) {
        status_row expected = status_row().with(c.message, c.column);
        EXPECT_EQ(mem_pc_row_text(25), expected.glyphs);
        EXPECT_EQ(attr_row(25), expected.attrs);
    } else {
        EXPECT_EQ(mem_pc_row_text(25), HINT);
    }
    EXPECT_EQ(in_bad, c.in_bad_after);
    EXPECT_EQ(out_bad, c.out_bad_after);
}

INSTANTIATE_TEST_SUITE_P(
    outcomes, outcome_message_test,
    ::testing::Values(outcome_case{"done", convert_outcome::done, false, nullptr, 0, false, false},
                      outcome_case{"input_cant_open", convert_outcome::input_cant_open, true,
                                   " INPUT File Can't be Open ", 12, true, false},
                      outcome_case{"output_cant_open", convert_outcome::output_cant_open, true,
                                   " OUTPUT File Can't be Open ", 42, false, true},
                      outcome_case{"output_is_input", convert_outcome::output_is_input, true,
                                   " OUTPUT File is the INPUT File ", 42, false, true},
                      outcome_case{"read_error", convert_outcome::read_error, false,
                                   " INPUT File Read Error ", 12, false, false},
                      outcome_case{"write_error", convert_outcome::write_error, false,
                                   " OUTPUT File Write Error ", 42, false, false}),
    [](const auto& p) { return std::string(p.param.label); });

// The validation alone, on names put straight into the buffers.
struct validation_case {
    const char* label;
    const char* input;
    const char* output;
    bool in_bad_after;
    bool out_bad_after;
    friend std::ostream& operator<<(std::ostream& out, const validation_case& c) {
        return out << c.label;
    }
};

class validation_test : public ::testing::TestWithParam<validation_case> {
  protected:
    void SetUp() override {
        folder = make_scratch_folder("valid");
        ASSERT_NE(folder, "");
        previous = fs::current_path();
        fs::current_path(folder);
        // The names on disk are in lower or mixed case while the cases ask for them in capitals,
        // so the lookup has to ignore case in the folder part as well as in the file name.
        std::ofstream("doc.txt") << "x";
        fs::create_directory("Let");
        std::ofstream("Let/Mum.doc") << "x";
#ifndef _WIN32
        mkfifo("pipe", 0644);
        // A disk's device node, where the file system allows one.
        mknod("disk", S_IFBLK | 0600, makedev(7, 0));
#endif
    }
    void TearDown() override {
        // Closed before the folder is deleted, because an open file can keep Windows from removing
        // it.
        files_close_document();
        fs::current_path(previous);
        fs::remove_all(folder);
    }
    fs::path folder;
    fs::path previous;
};

// The buffer must have room for 13 bytes: up to 12 characters and a zero. Clearing it first
// removes the rest of a longer earlier name, and since at most 12 characters are copied the last
// byte stays zero. "/DEV/URANDOM" uses exactly all 12.
void put_name(uint8_t* buffer, const char* name) {
    std::memset(buffer, 0, 13);
    std::strncpy(reinterpret_cast<char*>(buffer), name, 12);
}

TEST_P(validation_test, SetsTheFlagsOfBothTests) {
    const validation_case& c = GetParam();
#ifndef _WIN32
    struct stat st;
    if (std::strcmp(c.input, "DISK") == 0 && lstat("disk", &st) != 0)
        GTEST_SKIP() << "no device node can be made here";
#endif
    put_name(in_name, c.input);
    put_name(out_name, c.output);
    // Both flags start out opposite to the expected result, so a check that forgets to set one of
    // them fails in either direction.
    in_bad = !c.in_bad_after;
    out_bad = !c.out_bad_after;
    open_document_and_check_names();
    EXPECT_EQ(in_bad, c.in_bad_after);
    EXPECT_EQ(out_bad, c.out_bad_after);
}

// An output name is rejected when it is empty or begins with a blank, and nothing else about it
// matters here: "X Y" and "/H" both pass. For the input a leading blank is fatal, while the
// trailing one in "DOC.TXT " still finds the file.
const validation_case VALIDATION_CASES[] = {
    validation_case{"both_good", "DOC.TXT", "OUT", false, false},
    validation_case{"in_a_folder", "LET\\MUM.DOC", "OUT", false, false},
    validation_case{"forward_slash", "LET/MUM.DOC", "OUT", false, false},
    validation_case{"missing_input", "NONE.TXT", "OUT", true, false},
    validation_case{"empty_input", "", "OUT", true, false},
    validation_case{"folder_input", "LET", "OUT", true, false},
    validation_case{"empty_output", "DOC.TXT", "", false, true},
    validation_case{"leading_blank_input", " X", "OUT", true, false},
    validation_case{"blank_first_output", "DOC.TXT", " X", false, true},
    validation_case{"inner_blank_output", "DOC.TXT", "X Y", false, false},
    validation_case{"slash_h_output", "DOC.TXT", "/H", false, false},
    validation_case{"both_bad", "NONE.TXT", " ", true, true},
#ifdef _WIN32
    // A device is no document: it would read the keyboard or give nothing
    // for ever.
    validation_case{"nul_input", "NUL", "OUT", true, false},
    validation_case{"con_input", "CON", "OUT", true, false},
    validation_case{"com1_input", "COM1", "OUT", true, false},
    validation_case{"device_in_a_folder_input", "LET\\AUX", "OUT", true, false},
#else
    // Only a regular file or a named pipe is a document: a device would
    // fill the disk or read the keyboard.
    validation_case{"named_pipe_input", "PIPE", "OUT", false, false},
    validation_case{"dev_zero_input", "/DEV/ZERO", "OUT", true, false},
    validation_case{"dev_urandom_input", "/DEV/URANDOM", "OUT", true, false},
    validation_case{"dev_null_input", "/DEV/NULL", "OUT", true, false},
    validation_case{"dev_tty_input", "/DEV/TTY", "OUT", true, false},
    validation_case{"block_device_input", "DISK", "OUT", true, false},
#endif
    validation_case{"trailing_blank_input", "DOC.TXT ", "OUT", false, false},
};

INSTANTIATE_TEST_SUITE_P(names, validation_test, ::testing::ValuesIn(VALIDATION_CASES),
                         [](const auto& p) { return std::string(p.param.label); });

} // namespace
