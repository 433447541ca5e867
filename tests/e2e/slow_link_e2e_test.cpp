// Keys over a slow link: the real program behind a proxy that passes the
// terminal's input on one byte at a time, 20 to 150 ms apart, so that every
// key sequence arrives cut at every byte. Each key must still arrive whole:
// the field shows what that key does, and no byte of its sequence is typed
// as text nor taken as the ESC key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/e2e_fixture.h"

namespace {

const char* const SLOW_LINK = SLOW_LINK_BINARY;

struct link_key {
    const char* name;
    std::string bytes;
    std::string field; // the input field afterwards
    int cursor;        // the cursor's cell in the field afterwards
};

// From "ABCDEF" with the cursor behind it; each key acts on what the one
// before left. Keys the field ignores leave it as it is, so a byte of theirs
// taken as text or as ESC (which rings the bell and ends the key) shows.
const link_key KEYS[] = {
    {"Left", "\x1b[D", "ABCDEF", 5},
    {"Left in application mode", "\x1bOD", "ABCDEF", 4},
    {"Ctrl+Left", "\x1b[1;5D", "ABCDEF", 0},
    {"Right", "\x1b[C", "ABCDEF", 1},
    {"Right in application mode", "\x1bOC", "ABCDEF", 2},
    {"Delete", "\x1b[3~", "ABDEF", 2},
    {"Delete in st", "\x1b[P", "ABEF", 2},
    {"b in kitty's form", "\x1b[98u", "ABBEF", 3},
    {"e acute in UTF-8", "\xc3\xa9",
     "ABB\xc3\xa9"
     "EF",
     4},
    {"Ctrl+Right", "\x1b[1;5C",
     "ABB\xc3\xa9"
     "EF",
     6},
    {"Ctrl+Left in rxvt", "\x1bOd",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Alt+Right in rxvt", "\x1b\x1b[C",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Home", "\x1b[H",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"End in the console's form", "\x1b[4~",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"F1", "\x1bOP",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Shift+F1", "\x1b[1;2P",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"F1 on the Linux console", "\x1b[[A",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Ctrl+F12", "\x1b[24;5~",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Alt+X", "\x1bx",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Alt+O", "\x1bO",
     "ABB\xc3\xa9"
     "EF",
     0},
    {"Alt+[", "\x1b[",
     "ABB\xc3\xa9"
     "EF",
     0},
};

class SlowLink : public e2e_test, public ::testing::WithParamInterface<int> {};

TEST_P(SlowLink, EveryKeyCutAtEveryByteArrivesWhole) {
    const int gap_ms = GetParam();
    tmux_options options;
    options.args = {std::to_string(gap_ms), varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, SLOW_LINK));
    session->send_text("abcdef");
    ASSERT_TRUE(session->wait_until([&] { return field_shows(*session, INPUT_COL0, "ABCDEF"); }));

    for (const link_key& key : KEYS) {
        session->send_bytes(key.bytes);
        // Every byte through the link, then longer than any wait for a
        // following byte, so that a key cut short has shown what it became.
        auto through = std::chrono::milliseconds(gap_ms * static_cast<int>(key.bytes.size()));
        std::this_thread::sleep_for(through + std::chrono::milliseconds(400));
        bool arrived = session->wait_until(
            [&] {
                tmux_cursor c = session->cursor();
                return field_text(*session, INPUT_COL0) == key.field && c.visible &&
                       c.row0 == FIELD_ROW0 && c.col0 == INPUT_COL0 + key.cursor;
            },
            std::chrono::seconds(2));
        ASSERT_TRUE(arrived) << key.name << " over a link of " << gap_ms
                             << " ms a byte: the field should show \"" << key.field
                             << "\" with the cursor in its cell " << key.cursor;
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, SlowLink, ::testing::Values(20, 150), [](const auto& test) {
    return "bytes_" + std::to_string(test.param) + "_ms_apart";
});

} // namespace
