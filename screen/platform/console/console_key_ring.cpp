#include "screen/platform/console/console_key_ring.h"

static_assert((KEY_RING_SIZE & (KEY_RING_SIZE - 1)) == 0, "the counts wrap by masking");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared by two threads without a lock");

namespace {
constexpr uint32_t INDEX_MASK = KEY_RING_SIZE - 1;
} // namespace

void key_ring_reset(key_ring* ring) {
    ring->written.store(0, std::memory_order_relaxed);
    ring->taken.store(0, std::memory_order_relaxed);
}

// The codes are stored before the count that publishes them (release); the
// reader reads the count first (acquire), so it never sees a code unwritten.
bool key_ring_put(key_ring* ring, const uint8_t* codes, int count) {
    uint32_t written = ring->written.load(std::memory_order_relaxed);
    uint32_t taken = ring->taken.load(std::memory_order_acquire);
    if (count < 0 || written - taken + static_cast<uint32_t>(count) > KEY_RING_SIZE) return false;
    for (int i = 0; i < count; ++i)
        ring->codes[(written + static_cast<uint32_t>(i)) & INDEX_MASK] = codes[i];
    ring->written.store(written + static_cast<uint32_t>(count), std::memory_order_release);
    return true;
}

// The slots are read before the count that frees them (release), so the
// writer never overwrites a code not yet read.
int key_ring_take(key_ring* ring, uint8_t* out, int max) {
    uint32_t taken = ring->taken.load(std::memory_order_relaxed);
    uint32_t written = ring->written.load(std::memory_order_acquire);
    uint32_t waiting = written - taken;
    uint32_t n = max < 0 ? 0 : static_cast<uint32_t>(max);
    if (n > waiting) n = waiting;
    for (uint32_t i = 0; i < n; ++i) out[i] = ring->codes[(taken + i) & INDEX_MASK];
    ring->taken.store(taken + n, std::memory_order_release);
    return static_cast<int>(n);
}

// One short of max first, so that an extended key cut at the end can be
// finished with its second code, which the writer put in with the first.
int key_ring_take_keys(key_ring* ring, uint8_t* out, int max) {
    if (max < 2) return 0;
    int count = key_ring_take(ring, out, max - 1);
    int i = 0;
    while (i < count) i += out[i] == 0 ? 2 : 1;
    if (i > count) count += key_ring_take(ring, out + count, 1);
    return count;
}

int key_ring_waiting(const key_ring* ring) {
    uint32_t written = ring->written.load(std::memory_order_acquire);
    return static_cast<int>(written - ring->taken.load(std::memory_order_relaxed));
}
