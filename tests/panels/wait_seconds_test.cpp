#include <gtest/gtest.h>

#include "panels/panels.h"
#include "support/mem_pc.h"

namespace {

struct pause_case {
    const char* name;
    int minute, second, millis; // clock at the start of the pause
    int16_t seconds;
    long long lasts_ms; // on the fake clock, which moves 10 ms a step
};

// A pause ends at the n-th change of the clock's second after its start, so it
// lasts between n - 1 and n seconds.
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
        long long start = mem_pc_elapsed_ms();
        wait_seconds(pause.seconds);
        EXPECT_EQ(mem_pc_elapsed_ms() - start, pause.lasts_ms);
        pc_clock now = mem_pc_clock();
        int expected = (pause.minute * 60 + pause.second + pause.seconds) % 3600;
        EXPECT_EQ(now.minute * 60 + now.second, expected);
    }
}

TEST(WaitSeconds, LeavesTypedKeysForTheNextRead) {
    mem_pc_install();
    mem_pc_type_ahead({'a', 'b'});
    wait_seconds(2);
    EXPECT_EQ(typeahead_count(), 2);
}

} // namespace
