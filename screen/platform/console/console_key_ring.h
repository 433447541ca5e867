// The keys' way from the console's reader thread to the main thread: a
// ring of PC key codes with one writer (the reader thread) and one reader
// (the main thread), which neither locks nor allocates. The codes of one
// key go in whole or not at all, so that an extended key is never split.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int KEY_RING_SIZE = 1024; // a power of two

struct key_ring {
    uint8_t codes[KEY_RING_SIZE];
    std::atomic<uint32_t> written; // codes put in so far, counted on
    std::atomic<uint32_t> taken;   // codes taken out so far, counted on
};

// Empties the ring; while neither thread uses it.
void key_ring_reset(key_ring* ring);
// The writer's side: puts the count codes in, all of them, or none and
// returns false when there is not room for all.
bool key_ring_put(key_ring* ring, const uint8_t* codes, int count);
// The reader's side: takes up to max codes in the order they were put and
// returns how many.
int key_ring_take(key_ring* ring, uint8_t* out, int max);
// The reader's side: takes whole keys only, up to max codes (at least 2): a
// 0 that begins an extended key is taken with its scan code, never alone.
int key_ring_take_keys(key_ring* ring, uint8_t* out, int max);
// The reader's side: how many codes wait.
int key_ring_waiting(const key_ring* ring);
