// The key decoder fed any byte stream, with the ends of waits anywhere. The
// first input byte names the byte that stands for "the wait ran out here" in
// the rest (0: none stands for it), so the fuzzer explores timeouts too.
//
// Checked: no crash, at most KEY_OUT_MAX codes a call, every 0 followed by a
// scan code in the same call, a wait of -1, KEY_ESC_WAIT_MS or
// KEY_SEQUENCE_WAIT_MS, nothing pending after a timeout, and a timeout while
// nothing is pending changes nothing (a second decoder gets one at every such
// point and must give the same keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "screen/platform/terminal/key_decoder.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

void check_codes(const uint8_t* out, int n) {
    require(n >= 0 && n <= KEY_OUT_MAX);
    for (int i = 0; i < n; ++i) {
        if (out[i] != 0) continue;
        require(i + 1 < n && out[i + 1] != 0);
        ++i;
    }
}

void check_wait(const key_decoder* d) {
    int wait = decoder_wait_ms(d);
    require(wait == -1 || wait == KEY_ESC_WAIT_MS || wait == KEY_SEQUENCE_WAIT_MS);
}

bool same_codes(const uint8_t* a, int na, const uint8_t* b, int nb) {
    if (na != nb) return false;
    for (int i = 0; i < na; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t marker = data[0];
    key_decoder d, idle_timeouts;
    decoder_reset(&d);
    decoder_reset(&idle_timeouts);
    uint8_t out[KEY_OUT_MAX], other[KEY_OUT_MAX];

    for (size_t i = 1; i < size; ++i) {
        bool timeout = marker != 0 && data[i] == marker;
        int n = timeout ? decoder_timeout(&d, out) : decoder_feed(&d, data[i], out);
        int m = timeout ? decoder_timeout(&idle_timeouts, other)
                        : decoder_feed(&idle_timeouts, data[i], other);
        check_codes(out, n);
        require(same_codes(out, n, other, m));
        check_wait(&d);
        if (timeout) require(decoder_wait_ms(&d) == -1);
        require(decoder_wait_ms(&d) == decoder_wait_ms(&idle_timeouts));
        if (decoder_wait_ms(&idle_timeouts) == -1)
            require(decoder_timeout(&idle_timeouts, other) == 0);
    }
    int n = decoder_timeout(&d, out);
    check_codes(out, n);
    require(decoder_wait_ms(&d) == -1);
    return 0;
}
