// Any key script on any starting text: the field editor must hand back a
// zero-terminated text that fits the field, keep the case mode's promise,
// write nothing behind the buffer or outside its field, and keep the cursor
// on the field's row and columns.
//
// The first bytes choose the call: maximum length, starting text, start,
// case mode, exit key, field position and the bell; the rest is the key
// script, always followed by ENTER.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "screen/field_editor.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"

namespace {

constexpr size_t BUFFER_SIZE = 32;
constexpr size_t GUARD_SIZE = 32;
constexpr uint8_t GUARD = 0xA5;
constexpr uint8_t FIELD_ATTR = BLACK_ON_CYAN;

// Reads the choosing bytes one by one; past the end they read as 0.
struct byte_reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

void require(bool holds) {
    if (!holds) std::abort();
}

int count_of(const uint8_t* text, size_t length, uint8_t c) {
    int count = 0;
    for (size_t i = 0; i < length; ++i) count += text[i] == c;
    return count;
}

struct edit_call {
    uint8_t max_length, start, case_mode, exit_key, exit_is_char, column, row;
    uint8_t text[BUFFER_SIZE];
    size_t text_length;
};

edit_call choose_call(byte_reader& in) {
    static const uint8_t CASE_MODES[] = {'U', 'u', 'L', 'l', 'N', 0};
    edit_call call{};
    call.max_length = static_cast<uint8_t>(1 + in.next() % 20);
    // Up to two characters longer than the field, for the refused texts.
    call.text_length = in.next() % (call.max_length + 3u);
    for (size_t i = 0; i < call.text_length; ++i) {
        uint8_t c = in.next();
        call.text[i] = c == 0 ? ' ' : c;
    }
    call.start = in.next();
    uint8_t mode = in.next();
    call.case_mode = mode < 240 ? CASE_MODES[mode % 6] : mode;
    call.exit_key = in.next();
    call.exit_is_char = in.next() & 1;
    call.column = static_cast<uint8_t>(1 + in.next() % (81 - call.max_length));
    call.row = static_cast<uint8_t>(1 + in.next() % 25);
    beep_on = in.next() & 1;
    return call;
}

bool is_lower(uint8_t c) {
    return c >= 'a' && c <= 'z';
}
bool is_upper(uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

void check_case(const edit_call& call, const uint8_t* result, size_t length) {
    uint8_t mode =
        call.case_mode >= 0x61 ? static_cast<uint8_t>(call.case_mode - 0x20) : call.case_mode;
    if (mode != 'U' && mode != 'L') return;
    // Letters of the converted-away case can only be ones the text came with.
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = result[i];
        bool converted_away = mode == 'U' ? is_lower(c) : is_upper(c);
        if (converted_away)
            require(count_of(result, length, c) <= count_of(call.text, call.text_length, c));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_pc_install();
    scr_reset_settings();
    byte_reader in{data, size};
    edit_call call = choose_call(in);

    uint8_t memory[BUFFER_SIZE + GUARD_SIZE];
    std::memset(memory, GUARD, sizeof memory);
    std::memcpy(memory, call.text, call.text_length);
    memory[call.text_length] = 0;
    size_t owned = (call.text_length > call.max_length ? call.text_length : call.max_length) + 1;

    // The caller draws the field and its text before the call.
    scr_fill(BLANK_CH, call.column, call.row, call.max_length, 1, FIELD_ATTR);
    for (size_t i = 0; i < call.text_length && i < call.max_length; ++i) {
        video_mem[2 * ((call.row - 1) * 80 + call.column - 1 + i)] = call.text[i];
    }
    std::vector<uint8_t> before(video_mem, video_mem + SCREEN_BYTES);
    bios_set_cursor_pos(0, 24, 79);

    std::vector<uint8_t> keys(data + in.at, data + size);
    keys.push_back(ENTER_CH); // the second ENTER ends a script left on a lone 0
    keys.push_back(ENTER_CH);
    mem_pc_script(keys);

    int first_col = call.column - 1;
    int last_col = first_col + call.max_length - 1;
    auto cursor_in_field = [&] {
        require(cursor_row0 == call.row - 1);
        require(cursor_col0 >= first_col && cursor_col0 <= last_col);
    };
    mem_pc_on_wait(cursor_in_field);

    try {
        edit_field(memory, call.column, call.row, FIELD_ATTR, call.max_length, call.start,
                   call.exit_key, call.exit_is_char, call.case_mode);
    } catch (const mem_pc_script_ended&) {
        std::abort(); // the editor went on reading after ENTER
    }

    for (size_t i = owned; i < sizeof memory; ++i) require(memory[i] == GUARD);
    require(scr_status <= EDIT_EXIT_KEY);

    if (call.text_length > call.max_length) {
        require(scr_status == EDIT_TOO_LONG);
        require(std::memcmp(memory, call.text, call.text_length) == 0);
        require(memory[call.text_length] == 0);
        return 0;
    }

    size_t length = strnlen(reinterpret_cast<const char*>(memory), call.max_length + 1);
    require(length <= call.max_length);
    check_case(call, memory, length);
    if (scr_status == EDIT_EXIT_KEY) require(call.exit_key != 0);

    bool returned_at_once = call.text_length == call.max_length && call.start >= call.text_length;
    if (returned_at_once) {
        require(std::memcmp(memory, call.text, call.text_length + 1) == 0);
        require(cursor_row0 == 24 && cursor_col0 == 79);
    } else {
        cursor_in_field();
    }

    // Nothing outside the field changes, and its cells show the text.
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
        bool in_field =
            cell / 80 == call.row - 1 && cell % 80 >= first_col && cell % 80 <= last_col;
        if (!in_field) {
            require(video_mem[2 * cell] == before[2 * cell]);
            require(video_mem[2 * cell + 1] == before[2 * cell + 1]);
        } else {
            require(video_mem[2 * cell + 1] == FIELD_ATTR);
        }
    }
    for (size_t i = 0; i < length; ++i)
        require(video_mem[2 * ((call.row - 1) * 80 + first_col + i)] == memory[i]);
    return 0;
}
