// The notice of a window too small for the screen: the longest form that
// fits the window's width, naming the device in the longest, and no more of
// the shortest than a very narrow window shows.
#include "screen/platform/too_small_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct notice_case {
    const char* device;
    int cols;
    int rows;
    const char* shown;
};

const notice_case NOTICE_CASES[] = {
    {"terminal", 79, 25, "VARNETT needs a terminal of at least 80x25; this one is 79x25"},
    {"console", 79, 25, "VARNETT needs a console of at least 80x25; this one is 79x25"},
    // The longest form is 61 columns for a terminal, 60 for a console.
    {"terminal", 61, 30, "VARNETT needs a terminal of at least 80x25; this one is 61x30"},
    {"terminal", 60, 30, "VARNETT needs 80x25; this is 60x30"},
    {"console", 60, 30, "VARNETT needs a console of at least 80x25; this one is 60x30"},
    {"terminal", 80, 24, "VARNETT needs a terminal of at least 80x25; this one is 80x24"},
    {"console", 50, 12, "VARNETT needs 80x25; this is 50x12"},
    {"terminal", 34, 12, "VARNETT needs 80x25; this is 34x12"},
    {"terminal", 33, 12, "needs 80x25, is 33x12"},
    {"console", 30, 5, "needs 80x25, is 30x5"},
    {"console", 12, 3, "needs 80x25,"},
    {"terminal", 1, 1, "n"},
};

TEST(TooSmallNotice, LongestFormThatFitsTheWidth) {
    for (const notice_case& c : NOTICE_CASES) {
        char notice[160];
        int len = format_too_small_notice(notice, sizeof notice, c.device, c.cols, c.rows);
        EXPECT_EQ(std::string(notice), c.shown) << c.device << " " << c.cols << "x" << c.rows;
        EXPECT_EQ(len, static_cast<int>(std::string(c.shown).size()));
    }
}

// A buffer too small for the form keeps what it holds, terminated.
TEST(TooSmallNotice, CutToTheBuffer) {
    char notice[8];
    int len = format_too_small_notice(notice, sizeof notice, "terminal", 79, 25);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(std::string(notice), "VARNETT");
}

} // namespace
