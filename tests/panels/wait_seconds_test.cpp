#include <gtest/gtest.h>

#include "panels/panels.h"
#include "screen/platform/pc.h"
#include "support/mem_pc.h"

namespace {

struct pause_case {
    const char* name;
    int minute, second, millis; // clock at the start of the pause
    int16_t seconds;
    long long lasts_ms; // on the fake clock
};

// A pause ends at the n-th change of the clock's second after its start, so it
// lasts between n - 1 and n seconds. It sleeps once for each second, until
// the second changes, instead of reading the clock in a loop.
TEST(WaitSeconds, EndsAtTheNthChangeOfTheSecond) {
    const pause_case cases[] = {
        {"one second from the start of a second", 10, 0, 0, 1, 1000},
        {"one second just before the second changes", 10, 0, 990, 1, 10},
        {"two seconds just before the second changes", 10, 0, 990, 2, 1010},
        {"two seconds from the middle of a second", 10, 0, 500, 2, 1500},
        {"across the turn of the hour", 59, 59, 0, 1, 1000},
        {"two seconds across the turn of the hour", 59, 59, 500, 2, 1500},
        {"the longest pause", 30, 0, 0, 3599, 3599000},
    };
    for (const pause_case& pause : cases) {
        SCOPED_TRACE(pause.name);
        mem_pc_install();
        mem_pc_set_clock({12, 22, 126, 10, pause.minute, pause.second}, pause.millis);
        mem_pc_set_display_due(true); // no frame of its own holds the pause
        long long start = mem_pc_elapsed_ms();
        wait_seconds(pause.seconds);
        EXPECT_EQ(mem_pc_elapsed_ms() - start, pause.lasts_ms);
        EXPECT_EQ(mem_pc_waits(), pause.seconds) << "waits on the clock";
        pc_clock now = mem_pc_clock();
        int expected = (pause.minute * 60 + pause.second + pause.seconds) % 3600;
        EXPECT_EQ(now.minute * 60 + now.second, expected);
    }
}

// The screen a pause holds goes out even when the pause would end before the
// display interval since the last frame has passed, and stays up for an
// interval: the pause lasts until the frame was sent and seen.
TEST(WaitSeconds, SendsTheScreenItHoldsAndKeepsItUpForADisplayInterval) {
    mem_pc_install();
    mem_pc_set_clock({12, 22, 126, 10, 0, 0}, 970);
    display_present();
    video_mem[0] = 'X';
    mem_pc_advance_ms(10); // 20 ms before the second changes
    wait_seconds(1);
    ASSERT_EQ(mem_pc_frames().size(), 2u);
    EXPECT_EQ(mem_pc_frames().back().cells[0], 'X');
    EXPECT_EQ(mem_pc_frames().back().at_ms, 1020);
    EXPECT_EQ(mem_pc_elapsed_ms(), 1070);
}

TEST(WaitSeconds, LeavesTypedKeysForTheNextRead) {
    mem_pc_install();
    mem_pc_type_ahead({'a', 'b'});
    wait_seconds(2);
    EXPECT_EQ(typeahead_count(), 2);
}

} // namespace
