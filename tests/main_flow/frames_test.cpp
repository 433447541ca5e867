// What the user sees: the frames the whole program sends on the in-memory PC,
// which lets frames go out at most once in 50 ms of its fake clock as a
// terminal does. Keys come at chosen moments of the clock, in the last
// milliseconds before its second changes, where a one-second pause ends
// almost at once: every screen the program holds for the user must still go
// out before the next one replaces it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "main_flow/main_flow.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr long long DISPLAY_INTERVAL_MS = 50;

// One arrival of keys: all but the last code go into the type-ahead at once
// (typed ahead), the last comes when the program next waits for a key. With
// at_ms set, the arrival waits until the clock's millisecond within its
// second reaches at_ms (in this second or the next).
struct arrival {
    int at_ms;
    std::string codes;
};
constexpr int AT_ONCE = -1;

std::string frame_text(const mem_pc_frame& frame, int row, int column, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>(frame.cells[2 * ((row - 1) * 80 + column - 1 + i)]));
    return text;
}

bool shows(const mem_pc_frame& frame, int row, int column, const std::string& text) {
    return frame_text(frame, row, column, text.size()) == text;
}

// The screens the cases look for among the frames sent.
bool source_panel_alone(const mem_pc_frame& frame) {
    return shows(frame, 4, 8, " The Source Code ") && !shows(frame, 10, 26, " SHAREWARE Concept ");
}
bool box_with_final_count(const mem_pc_frame& frame) {
    return shows(frame, 18, 29, "CONVERSION in progress") &&
           shows(frame, 19, 27, "           3 lines");
}
bool help_panel(const mem_pc_frame& frame) {
    return shows(frame, 6, 34, "Help Screen");
}
bool again_prompt(const mem_pc_frame& frame) {
    return shows(frame, 18, 22, "Do you want to shoot another Document");
}

struct frame_case {
    const char* name;
    int start_ms; // the clock's millisecond when the program starts
    std::vector<arrival> arrivals;
    bool (*must_be_sent)(const mem_pc_frame&);
    const char* what;
    bool ends_by_ctrl_c;
};

void PrintTo(const frame_case& c, std::ostream* out) {
    *out << c.name;
}

std::string case_name(const ::testing::TestParamInfo<frame_case>& info) {
    return info.param.name;
}

// The document has three records, the last without a line break: the box
// counts 2 while the document is read and 3 only once it has ended.
const char* const DOCUMENT = "one\r\ntwo\r\nthree";

const frame_case CASES[] = {
    // The intro's frame went out 15 ms before the key; the source panel
    // follows at once, and its one-second pause ends 25 ms later.
    {"SourcePanelOfTheOpening",
     960,
     {{975, " "}, {AT_ONCE, " "}},
     source_panel_alone,
     "the source panel",
     false},
    {"FinalCountAfterEnterTyped",
     0,
     {{AT_ONCE, " "},
      {AT_ONCE, " "},
      {AT_ONCE, "IN.DOC\r"},
      {AT_ONCE, "OUT.TXT"},
      {970, "\r"},
      {AT_ONCE, "\x1b"}},
     box_with_final_count,
     "the box with the final count",
     false},
    {"FinalCountAfterEnterInTheLastMillisecond",
     0,
     {{AT_ONCE, " "}, {AT_ONCE, " "}, {AT_ONCE, "IN.DOC\rOUT.TXT"}, {999, "\r"}, {AT_ONCE, "\x1b"}},
     box_with_final_count,
     "the box with the final count",
     false},
    // One letter shown 20 ms before the rest of both names arrives typed
    // ahead: no frame is due while the conversion runs.
    {"BoxWhenBothNamesWereTypedAhead",
     0,
     {{AT_ONCE, " "}, {AT_ONCE, " "}, {950, "I"}, {970, "N.DOC\rOUT.TXT\r"}, {AT_ONCE, "\x1b"}},
     box_with_final_count,
     "the box with the final count",
     false},
    // Ctrl-C typed ahead at the help panel's checked read ends the program;
    // the panel it asked for is on the screen it leaves.
    {"HelpPanelBeforeCtrlCTypedAhead",
     0,
     {{AT_ONCE, " "}, {AT_ONCE, " "}, {AT_ONCE, "/H\r\x03\x1b"}},
     help_panel,
     "the help panel",
     true},
};

class FramesSent : public ::testing::TestWithParam<frame_case> {
  protected:
    std::string folder, previous;

    void SetUp() override {
        folder = make_scratch_folder("frames");
        ASSERT_NE(folder, "");
        previous = fs::current_path().string();
        std::ofstream(folder + "/IN.DOC", std::ios::binary) << DOCUMENT;
        fs::current_path(folder);
    }
    void TearDown() override {
        mem_pc_on_wait(nullptr);
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // Moves the fake clock on to the next moment whose millisecond is at_ms.
    static void wait_for_millisecond(int at_ms) {
        if (at_ms == AT_ONCE) return;
        long long now = mem_pc_elapsed_ms();
        long long ahead = (at_ms - now % 1000 + 1000) % 1000;
        mem_pc_advance_ms(ahead);
    }

    // Runs the program with the case's arrivals; true when it ended by Ctrl-C.
    bool run(const frame_case& c) {
        mem_pc_install();
        scr_reset_settings();
        mem_pc_set_clock({12, 22, 126, 10, 0, 0}, c.start_ms);
        size_t given = 0;
        mem_pc_on_wait([&] {
            if (given == c.arrivals.size()) return;
            const arrival& next = c.arrivals[given++];
            wait_for_millisecond(next.at_ms);
            mem_pc_arrive(std::vector<uint8_t>(next.codes.begin(), next.codes.end()));
        });
        try {
            varnett_main();
        } catch (const mem_pc_program_ended& ended) {
            return ended.why == pc_end::ctrl_c;
        } catch (const mem_pc_script_ended&) {
        }
        return false;
    }
};

TEST_P(FramesSent, EveryScreenHeldForTheUserGoesOut) {
    const frame_case& c = GetParam();
    bool ctrl_c = run(c);
    EXPECT_EQ(ctrl_c, c.ends_by_ctrl_c);
    const std::vector<mem_pc_frame>& frames = mem_pc_frames();
    ASSERT_FALSE(frames.empty());

    size_t found = frames.size();
    for (size_t i = 0; i < frames.size() && found == frames.size(); ++i)
        if (c.must_be_sent(frames[i])) found = i;
    ASSERT_LT(found, frames.size()) << c.what << " was never sent";

    // The held screen stays up at least a display interval.
    if (found + 1 < frames.size()) {
        EXPECT_GE(frames[found + 1].at_ms - frames[found].at_ms, DISPLAY_INTERVAL_MS);
    }
    if (c.must_be_sent == box_with_final_count) {
        ASSERT_LT(found + 1, frames.size());
        EXPECT_TRUE(again_prompt(frames[found + 1])) << "the prompt follows the final count";
        EXPECT_EQ(line_count, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(JustBeforeTheSecondChanges, FramesSent, ::testing::ValuesIn(CASES),
                         case_name);

} // namespace
