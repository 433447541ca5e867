// The seam between the PC and its device, on the in-memory PC behind a
// device that records what it is given and returns keys from any read, as a
// terminal does: each frame goes with the last one shown, the keys of every
// read land in the type-ahead, and a device that wants the frame again gets
// it at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "screen/platform/pc.h"
#include "support/mem_pc.h"

namespace {

struct cursor_state {
    uint8_t row0, col0, top, bottom;
    bool operator==(const cursor_state&) const = default;
};

cursor_state cursor_of(const pc_frame& frame) {
    return {frame.cursor_row0, frame.cursor_col0, frame.cursor_shape_top,
            frame.cursor_shape_bottom};
}

// One present as the device saw it.
struct presented {
    std::vector<uint8_t> cells;
    cursor_state cursor;
    bool with_shown;
    std::vector<uint8_t> shown_cells;
    cursor_state shown_cursor;
};

// What the device is given, and what its next reads return besides the
// in-memory PC's own key waits.
std::vector<presented> presents;
std::string events;                // "p" a present, "l" the line break
std::vector<uint8_t> timed_keys;   // returned by the next read that waits on the clock
std::vector<uint8_t> arrived_keys; // returned by the next read that does not wait
bool frame_wanted_next;            // the next read asks for the frame again
std::vector<int> rooms;            // the room each read was given
int drops;

pc_keys_read give(std::vector<uint8_t>& keys, uint8_t* codes, int room) {
    int count = 0;
    for (uint8_t code : keys)
        if (count < room) codes[count++] = code;
    keys.clear();
    return {count, false};
}

pc_keys_read seam_read_keys(uint8_t* codes, int room, int timeout_ms) {
    rooms.push_back(room);
    pc_keys_read got = mem_pc_device().read_keys(codes, room, timeout_ms);
    if (timeout_ms > 0) got = give(timed_keys, codes, room);
    if (timeout_ms == 0) got = give(arrived_keys, codes, room);
    got.frame_wanted = frame_wanted_next;
    frame_wanted_next = false;
    return got;
}

void seam_present(const pc_frame* frame, const pc_frame* shown) {
    presented p{
        {frame->cells, frame->cells + SCREEN_BYTES}, cursor_of(*frame), shown != nullptr, {}, {}};
    if (shown) {
        p.shown_cells.assign(shown->cells, shown->cells + SCREEN_BYTES);
        p.shown_cursor = cursor_of(*shown);
    }
    presents.push_back(std::move(p));
    events += "p";
    mem_pc_device().present(frame, shown);
}

void seam_drop_held_keys() {
    ++drops;
}

void seam_line_break() {
    events += "l";
    mem_pc_device().line_break();
}

pc_device seam_device;

std::vector<uint8_t> screen_now() {
    return {video_mem, video_mem + SCREEN_BYTES};
}

class PcSeam : public ::testing::Test {
  protected:
    void SetUp() override {
        mem_pc_install();
        seam_device = mem_pc_device();
        seam_device.read_keys = seam_read_keys;
        seam_device.present = seam_present;
        seam_device.drop_held_keys = seam_drop_held_keys;
        seam_device.line_break = seam_line_break;
        pc_install(&seam_device);
        presents.clear();
        events.clear();
        timed_keys.clear();
        arrived_keys.clear();
        frame_wanted_next = false;
        rooms.clear();
        drops = 0;
    }
    void TearDown() override { mem_pc_install(); }
};

// --- Frames --------------------------------------------------------------------

TEST_F(PcSeam, TheFirstFrameGoesWithoutOneShownAndEachNextWithTheLast) {
    display_present();
    video_mem[0] = 'A';
    display_present();
    ASSERT_EQ(presents.size(), 2u);
    EXPECT_FALSE(presents[0].with_shown);
    ASSERT_TRUE(presents[1].with_shown);
    EXPECT_EQ(presents[1].shown_cells, presents[0].cells);
    EXPECT_EQ(presents[1].cells, screen_now());
}

struct cursor_change {
    const char* name;
    void (*change)();
};

void PrintTo(const cursor_change& c, std::ostream* out) {
    *out << c.name;
}

class PcSeamCursor : public PcSeam, public ::testing::WithParamInterface<cursor_change> {};

// The cells alone do not make a frame: a frame whose only change is the
// cursor goes out before the key read, with the frame shown before it.
TEST_P(PcSeamCursor, AFrameThatMovesOnlyTheCursorGoesOut) {
    display_present();
    cursor_state before = presents[0].cursor;
    GetParam().change();
    ASSERT_TRUE(display_frame_pending());
    mem_pc_script({'k'});
    EXPECT_EQ(dos_read_key(), 'k');
    ASSERT_EQ(presents.size(), 2u);
    ASSERT_TRUE(presents[1].with_shown);
    EXPECT_EQ(presents[1].shown_cells, presents[1].cells);
    EXPECT_EQ(presents[1].shown_cursor, before);
    EXPECT_EQ(presents[1].cursor,
              (cursor_state{cursor_row0, cursor_col0, cursor_shape_top, cursor_shape_bottom}));
    EXPECT_FALSE(presents[1].cursor == before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PcSeamCursor,
    ::testing::Values(cursor_change{"Column", [] { bios_set_cursor_pos(0, 0, 5); }},
                      cursor_change{"Row", [] { bios_set_cursor_pos(0, 3, 0); }},
                      cursor_change{"OffTheScreen", [] { bios_set_cursor_pos(0, 25, 0); }},
                      cursor_change{
                          "Hidden",
                          [] { bios_set_cursor_shape(CURSOR_HIDDEN_TOP, CURSOR_HIDDEN_BOTTOM); }},
                      cursor_change{"Block", [] { bios_set_cursor_shape(0, 7); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What the program held for the user is on the screen before the line break
// that ends the run.
TEST_F(PcSeam, TheLineBreakComesAfterThePendingFrame) {
    display_present();
    video_mem[0] = 'Z';
    console_line_break();
    EXPECT_EQ(events, "ppl");
    EXPECT_EQ(presents.back().cells, screen_now());
    console_line_break();
    EXPECT_EQ(events, "ppll") << "nothing pending, no frame";
}

// --- Keys ------------------------------------------------------------------------

struct timed_wait {
    const char* name;
    void (*wait)();
};

void PrintTo(const timed_wait& w, std::ostream* out) {
    *out << w.name;
}

class PcSeamTimedWait : public PcSeam, public ::testing::WithParamInterface<timed_wait> {};

// Keys that a read returns while the program waits on the clock (for the
// display interval, or through a pause) are the next keys read, in order,
// with no wait for others; the frame waited for still goes out.
TEST_P(PcSeamTimedWait, KeysReadMeanwhileAreKeptInOrder) {
    display_present();
    video_mem[0] = 'W';
    timed_keys = {'a', 0, 0x48, 'b'};
    GetParam().wait();
    EXPECT_EQ(rooms.back(), TYPEAHEAD_SIZE) << "the room of the whole type-ahead";
    ASSERT_EQ(typeahead_count(), 4);
    EXPECT_EQ(dos_read_key(), 'a');
    EXPECT_EQ(dos_read_key(), 0);
    EXPECT_EQ(dos_read_key(), 0x48);
    EXPECT_EQ(dos_read_key(), 'b');
    EXPECT_EQ(presents.back().cells, screen_now());
}

INSTANTIATE_TEST_SUITE_P(Waits, PcSeamTimedWait,
                         ::testing::Values(timed_wait{"SendPending", display_send_pending},
                                           timed_wait{"WaitUntilDue",
                                                      [] {
                                                          display_wait_until_due();
                                                          display_send_pending();
                                                      }},
                                           timed_wait{"PauseToNextSecond",
                                                      [] {
                                                          pause_to_next_second();
                                                          display_send_pending();
                                                      }}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A read is given no more room than the type-ahead has left.
TEST_F(PcSeam, AReadIsGivenTheRoomLeftInTheTypeAhead) {
    mem_pc_type_ahead(std::vector<uint8_t>(TYPEAHEAD_SIZE - 3, 'x'));
    display_present();
    pause_to_next_second();
    EXPECT_EQ(rooms.back(), 3);
}

// A device that can no longer trust what it shows (resized, resumed, other
// colours) gets the frame at once, unchanged as it is, with the frame shown;
// the keys of the same read are kept.
TEST_F(PcSeam, ADeviceThatWantsTheFrameAgainGetsItAtOnce) {
    display_present();
    frame_wanted_next = true;
    mem_pc_script({'k'});
    EXPECT_EQ(dos_read_key(), 'k');
    ASSERT_EQ(presents.size(), 2u);
    EXPECT_TRUE(presents[1].with_shown);
    EXPECT_EQ(presents[1].cells, presents[0].cells);

    frame_wanted_next = true;
    timed_keys = {'t'};
    pause_to_next_second();
    EXPECT_EQ(presents.size(), 3u) << "within a pause too";
    EXPECT_EQ(typeahead_count(), 1);
}

// A read that discards the keys typed ahead discards what the device had
// already taken in as well, and the key it held half arrived, then reads a
// key typed after it.
TEST_F(PcSeam, AFlushReadDiscardsWhatHadArrivedAndTheHeldKey) {
    mem_pc_type_ahead(std::vector<uint8_t>(TYPEAHEAD_SIZE, 'x'));
    arrived_keys = {'b', 0, 0x3B};
    mem_pc_script({'d'});
    EXPECT_EQ(dos_flush_read_key(), 'd');
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(rooms.front(), TYPEAHEAD_SIZE) << "room for all that arrived";
    EXPECT_EQ(typeahead_count(), 0);
}

} // namespace
