// The timed pause: whole seconds of the local clock, counted as changes of its
// second within the hour so that a pause may run across the turn of the hour.
// It wakes once a second, when the second changes, not in a busy loop.
#include "panels/panels.h"
#include "screen/platform/pc.h"

namespace {

constexpr int SECONDS_PER_HOUR = 3600;

int second_of_hour() {
    pc_clock now;
    read_local_clock(&now);
    return now.minute * 60 + now.second;
}

} // namespace

// The screen the pause holds goes out before the pause can end, and stays
// up at least a display interval even when the second changes sooner, so
// the next screen does not replace it unseen. Between readings of the clock
// the program sleeps until its second changes.
void wait_seconds(int16_t n) {
    int start = second_of_hour();
    for (;;) {
        display_send_pending();
        int passed = (second_of_hour() - start + SECONDS_PER_HOUR) % SECONDS_PER_HOUR;
        if (passed < n)
            pause_to_next_second();
        else if (!display_due())
            display_wait_until_due();
        else
            return;
    }
}
