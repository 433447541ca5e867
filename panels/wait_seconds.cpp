// The timed pause: whole seconds of the local clock, counted as changes of its
// second within the hour so that a pause may run across the turn of the hour.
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

void wait_seconds(int16_t n) {
    int start = second_of_hour();
    for (;;) {
        int passed = (second_of_hour() - start + SECONDS_PER_HOUR) % SECONDS_PER_HOUR;
        if (passed >= n) return;
        // Between readings the processor goes back to the system.
        pause_briefly();
    }
}
