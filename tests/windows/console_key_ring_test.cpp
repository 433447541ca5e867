// The keys' way from the console's reader thread to the main thread.
#include "screen/platform/console/console_key_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class KeyRing : public ::testing::Test {
  protected:
    key_ring ring;
    void SetUp() override { key_ring_reset(&ring); }
};

TEST_F(KeyRing, CodesComeOutInTheOrderPut) {
    const uint8_t first[] = {'a'};
    const uint8_t arrow[] = {0, 0x48};
    ASSERT_TRUE(key_ring_put(&ring, first, 1));
    ASSERT_TRUE(key_ring_put(&ring, arrow, 2));
    EXPECT_EQ(key_ring_waiting(&ring), 3);
    uint8_t out[8];
    ASSERT_EQ(key_ring_take(&ring, out, 8), 3);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0x48);
    EXPECT_EQ(key_ring_take(&ring, out, 8), 0);
}

// A full ring takes no part of a key: its two codes wait for room together.
TEST_F(KeyRing, AKeyGoesInWholeOrNotAtAll) {
    const uint8_t one[] = {'x'};
    for (int i = 0; i < KEY_RING_SIZE - 1; ++i) ASSERT_TRUE(key_ring_put(&ring, one, 1));
    const uint8_t arrow[] = {0, 0x50};
    EXPECT_FALSE(key_ring_put(&ring, arrow, 2));
    EXPECT_EQ(key_ring_waiting(&ring), KEY_RING_SIZE - 1);
    EXPECT_TRUE(key_ring_put(&ring, one, 1));
    EXPECT_FALSE(key_ring_put(&ring, one, 1));
    uint8_t out[2];
    ASSERT_EQ(key_ring_take(&ring, out, 2), 2);
    EXPECT_TRUE(key_ring_put(&ring, arrow, 2));
}

// Whole keys only: an extended key at the end of the buffer is finished,
// not left with its scan code behind, whatever the scan code is.
TEST_F(KeyRing, TakingKeysNeverSplitsAnExtendedKey) {
    const uint8_t keys[] = {'a', 'b', 0, 0x4B, 'c', 0, 0x00, 'd'};
    ASSERT_TRUE(key_ring_put(&ring, keys, sizeof keys));
    uint8_t out[4];
    ASSERT_EQ(key_ring_take_keys(&ring, out, 4), 4);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0x4B);
    ASSERT_EQ(key_ring_take_keys(&ring, out, 2), 1);
    EXPECT_EQ(out[0], 'c');
    ASSERT_EQ(key_ring_take_keys(&ring, out, 2), 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x00);
    ASSERT_EQ(key_ring_take_keys(&ring, out, 4), 1);
    EXPECT_EQ(out[0], 'd');
}

// Two threads, as the console device runs it: every key arrives once, in
// order and whole, across many turns of the ring.
TEST_F(KeyRing, TwoThreadsPassEveryKeyInOrder) {
    constexpr int KEYS = 200000;
    auto key_of = [](int i, uint8_t* codes) {
        if (i % 3 == 0) {
            codes[0] = 0;
            codes[1] = static_cast<uint8_t>(i % 251);
            return 2;
        }
        codes[0] = static_cast<uint8_t>(1 + i % 250);
        return 1;
    };
    std::thread writer([&] {
        uint8_t codes[2];
        for (int i = 0; i < KEYS; ++i) {
            int n = key_of(i, codes);
            while (!key_ring_put(&ring, codes, n)) std::this_thread::yield();
        }
    });
    int next_key = 0;
    int mismatches = 0;
    uint8_t out[7];
    while (next_key < KEYS) {
        int n = key_ring_take_keys(&ring, out, sizeof out);
        if (n == 0) std::this_thread::yield();
        for (int i = 0; i < n;) {
            uint8_t expected[2];
            int length = key_of(next_key++, expected);
            if (i + length > n || out[i] != expected[0] ||
                (length == 2 && out[i + 1] != expected[1]))
                ++mismatches;
            i += length;
        }
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(key_ring_waiting(&ring), 0);
}

} // namespace
