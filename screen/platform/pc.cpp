#include "screen/platform/pc.h"

#include <atomic>
#include <cstring>

uint8_t video_mem[SCREEN_BYTES];
uint8_t cursor_row0;
uint8_t cursor_col0;
uint8_t cursor_shape_top = CURSOR_UNDERLINE_TOP;
uint8_t cursor_shape_bottom = CURSOR_UNDERLINE_BOTTOM;

namespace {

const pc_device* installed;

uint8_t typeahead[TYPEAHEAD_SIZE];
int typeahead_head; // next code to read
int typeahead_len;

// The code after a 0 is a scan code, never a character: Ctrl-C is not looked
// for there.
bool scan_code_next;

uint8_t crt_status;

// The last frame shown: screen memory and cursor as they were then. The one
// copy of it: the device is given it with each new frame.
uint8_t shown_cells[SCREEN_BYTES];
pc_frame shown = {shown_cells, 0, 0, 0, 0};
bool shown_valid;

// The codes of one read of the device, on their way into the type-ahead.
uint8_t arrived[TYPEAHEAD_SIZE];

std::atomic<void (*)()> exit_cleanup;
std::atomic<void (*)()> exit_notice;

pc_frame current_frame() {
    return {video_mem, cursor_row0, cursor_col0, cursor_shape_top, cursor_shape_bottom};
}

bool same_cursor(const pc_frame& a, const pc_frame& b) {
    return a.cursor_row0 == b.cursor_row0 && a.cursor_col0 == b.cursor_col0 &&
           a.cursor_shape_top == b.cursor_shape_top &&
           a.cursor_shape_bottom == b.cursor_shape_bottom;
}

// One read of the device: what it returns goes into the type-ahead, and a
// device that wants the frame again gets it at once.
void read_device_keys(int timeout_ms) {
    int room = TYPEAHEAD_SIZE - typeahead_len;
    pc_keys_read got = installed->read_keys(arrived, room, timeout_ms);
    for (int i = 0; i < got.count && i < room; ++i) typeahead_push(arrived[i]);
    if (got.frame_wanted) display_present();
}

// A key read waits while the type-ahead is empty or the keys are held.
bool key_must_wait(bool need_key) {
    return (need_key && typeahead_len == 0) || installed->keys_held();
}

// The screen the user answers goes out before each wait, at once: what is
// typed shows without delay.
void wait_until_key_readable(bool need_key) {
    while (key_must_wait(need_key)) {
        if (display_frame_pending()) display_present();
        read_device_keys(-1);
    }
}

uint8_t pop_code() {
    wait_until_key_readable(true);
    uint8_t code = typeahead[typeahead_head];
    typeahead_head = (typeahead_head + 1) % TYPEAHEAD_SIZE;
    --typeahead_len;
    return code;
}

} // namespace

void pc_install(const pc_device* device) {
    installed = device;
}

void pc_reset_state() {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        video_mem[2 * i] = 0x20;
        video_mem[2 * i + 1] = 0x07;
    }
    cursor_row0 = 0;
    cursor_col0 = 0;
    cursor_shape_top = CURSOR_UNDERLINE_TOP;
    cursor_shape_bottom = CURSOR_UNDERLINE_BOTTOM;
    typeahead_clear();
    scan_code_next = false;
    crt_status = 0;
    shown_valid = false;
}

void bios_set_cursor_shape(uint8_t top, uint8_t bottom) {
    cursor_shape_top = top;
    cursor_shape_bottom = bottom;
}

void bios_set_cursor_pos(uint8_t /*page*/, uint8_t row0, uint8_t col0) {
    cursor_row0 = row0;
    cursor_col0 = col0;
}

void bios_get_cursor_shape(uint8_t /*page*/, uint8_t* top, uint8_t* bottom) {
    *top = cursor_shape_top;
    *bottom = cursor_shape_bottom;
}

void bios_write_cells(uint8_t /*page*/, uint8_t glyph, uint8_t attribute, uint16_t count) {
    int cell = cursor_row0 * SCREEN_COLS + cursor_col0;
    for (int i = 0; i < count && cell + i < SCREEN_CELLS; ++i) {
        video_mem[2 * (cell + i)] = glyph;
        video_mem[2 * (cell + i) + 1] = attribute;
    }
}

uint8_t crt_status_port() {
    crt_status ^= 1;
    return crt_status;
}

bool typeahead_push(uint8_t code) {
    if (typeahead_len == TYPEAHEAD_SIZE) return false;
    typeahead[(typeahead_head + typeahead_len) % TYPEAHEAD_SIZE] = code;
    ++typeahead_len;
    return true;
}

int typeahead_count() {
    return typeahead_len;
}

void typeahead_clear() {
    typeahead_head = 0;
    typeahead_len = 0;
}

uint8_t dos_read_key() {
    uint8_t code = pop_code();
    scan_code_next = !scan_code_next && code == 0;
    return code;
}

uint8_t dos_read_key_checked() {
    bool is_scan = scan_code_next;
    uint8_t code = dos_read_key();
    if (!is_scan && code == 0x03) {
        // The screen that asked for this key is seen before the program ends.
        if (display_frame_pending()) display_present();
        installed->end_program(pc_end::ctrl_c);
    }
    return code;
}

uint8_t dos_flush_read_key() {
    // Keys typed while the screen could not be seen are discarded with the
    // rest of the type-ahead.
    wait_until_key_readable(false);
    typeahead_clear(); // room for all that has arrived
    read_device_keys(0);
    installed->drop_held_keys();
    typeahead_clear();
    scan_code_next = false;
    return dos_read_key();
}

void dos_bell() {
    installed->bell();
}

void read_local_clock(pc_clock* now) {
    installed->read_clock(now);
}

bool display_due() {
    return installed->ms_until_display_due() <= 0;
}
int display_ms_until_due() {
    return installed->ms_until_display_due();
}
void display_restart_interval() {
    installed->restart_display_interval();
}

void display_present() {
    pc_frame frame = current_frame();
    installed->present(&frame, shown_valid ? &shown : nullptr);
    std::memcpy(shown_cells, video_mem, sizeof shown_cells);
    shown.cursor_row0 = frame.cursor_row0;
    shown.cursor_col0 = frame.cursor_col0;
    shown.cursor_shape_top = frame.cursor_shape_top;
    shown.cursor_shape_bottom = frame.cursor_shape_bottom;
    shown_valid = true;
}

bool display_frame_pending() {
    return !shown_valid || std::memcmp(shown_cells, video_mem, sizeof shown_cells) != 0 ||
           !same_cursor(shown, current_frame());
}

void display_send_pending() {
    while (display_frame_pending()) {
        int left = installed->ms_until_display_due();
        if (left <= 0) {
            display_present();
            return;
        }
        read_device_keys(left);
    }
}

void display_wait_until_due() {
    int left = installed->ms_until_display_due();
    if (left > 0) read_device_keys(left);
}

void pause_to_next_second() {
    read_device_keys(installed->ms_to_next_second());
}
void console_line_break() {
    if (display_frame_pending()) display_present();
    installed->line_break();
}

void pc_file_size_errors(bool on) {
    installed->file_size_errors(on);
}

bool cursor_shape_hides(uint8_t top, uint8_t bottom) {
    return (top == CURSOR_HIDDEN_TOP && bottom == CURSOR_HIDDEN_BOTTOM) || (top & 0x20) != 0;
}

void pc_set_exit_cleanup(void (*cleanup)()) {
    exit_cleanup.store(cleanup);
}

void pc_run_exit_cleanup() {
    if (void (*cleanup)() = exit_cleanup.load()) cleanup();
}

void pc_set_exit_notice(void (*notice)()) {
    exit_notice.store(notice);
}

void pc_run_exit_notice() {
    if (void (*notice)() = exit_notice.load()) notice();
}
