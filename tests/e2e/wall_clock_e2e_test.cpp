// The timed pauses of the real program against the wall clock: a pause of n
// ends at the n-th change of the clock's second after it began, so its length
// depends on where in a second it began. Measured from outside, in tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using wall_clock = std::chrono::system_clock;

// How far from the change of the second a pause may end: the time a key
// takes through tmux, a frame's display interval, and the polling below.
constexpr double END_TOLERANCE_S = 0.15;

double wall_seconds() {
    return std::chrono::duration<double>(wall_clock::now().time_since_epoch()).count();
}

// Sleeps until the wall clock stands at the given fraction of a second.
void sleep_until_fraction(double fraction) {
    double now = wall_seconds();
    double wait = fraction - (now - std::floor(now));
    if (wait < 0.05) wait += 1.0; // not too close: the moment must not slip into the next second
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

// When the condition first held, on the wall clock; a short poll so that the
// moment is known to a few milliseconds. Negative when it never did.
template <typename Condition> double moment_when(Condition holds) {
    double end = wall_seconds() + 10.0 * e2e_slowdown();
    while (wall_seconds() < end) {
        if (holds()) return wall_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1.0;
}

struct pause_start {
    const char* name;
    double fraction; // where in its second the key that starts the pause is sent
};

void PrintTo(const pause_start& start, std::ostream* out) {
    *out << start.name;
}

class WallClockPause : public e2e_test, public ::testing::WithParamInterface<pause_start> {
  protected:
    // Sends a key at the fraction of a second and returns the wall clock's
    // second in which it was sent.
    double send_at_fraction(const char* key) {
        sleep_until_fraction(GetParam().fraction);
        double sent = wall_seconds();
        session->send_key(key);
        return std::floor(sent);
    }
};

// After a conversion the final count stays until the next change of the
// second (a pause of 1), then the again prompt comes; the farewell stays two
// changes of the second (a pause of 2), then the program ends. Begun at .30 the
// pauses last about 0.7 and 1.7 s, begun at .70 about 0.3 and 1.3 s.
TEST_P(WallClockPause, EndsAtTheChangeOfTheSecond) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    write_file(path("short.txt"), "A short document.\r\n");
    session->send_text("short.txt");
    session->send_key("Enter");
    session->send_text("short.out");
    ASSERT_TRUE(
        session->wait_until([&] { return field_shows(*session, OUTPUT_COL0, "SHORT.OUT"); }));

    double second = send_at_fraction("Enter");
    double prompt = moment_when([&] { return session->screen_contains(AGAIN_PROMPT_TEXT); });
    ASSERT_GE(prompt, 0.0) << "no again prompt";
    EXPECT_NEAR(prompt - second, 1.0, END_TOLERANCE_S)
        << "the final count stayed " << prompt - second - GetParam().fraction << " s";

    session->send_key("Enter");
    ASSERT_TRUE(wait_for_form()) << "the form after ENTER at the again prompt";
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);
    session->send_text("/Q");
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, INPUT_COL0, "/Q"); }));
    second = send_at_fraction("Enter");
    double end = moment_when([&] { return process_gone(pid); });
    ASSERT_GE(end, 0.0) << "the program did not end";
    EXPECT_NEAR(end - second, 2.0, END_TOLERANCE_S)
        << "the farewell stayed " << end - second - GetParam().fraction << " s";
}

INSTANTIATE_TEST_SUITE_P(Starts, WallClockPause,
                         ::testing::Values(pause_start{"early_in_the_second", 0.30},
                                           pause_start{"late_in_the_second", 0.70}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
