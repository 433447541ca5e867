/*
 * Stands in for the machine with a pc_device whose keys come from a script, whose clock moves when
 * the program waits or a test advances it, and whose frames are kept in a list. The state is
 * shared by the whole process, so a test calls mem_pc_install first, then queues keys, runs
 * program code and reads back frames, counters and video_mem. A key wait with nothing left to give
 * throws mem_pc_script_ended, and the program's end throws too, so control returns to the test.
 */
#include "support/mem_pc.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>

namespace {

std::deque<uint8_t> script;
std::vector<uint8_t> arriving;          // codes a wait hook makes arrive in this read
long long fake_ms;                      // milliseconds since install
long long clock_base_s;                 // seconds of the day-long clock at fake_ms == 0
pc_clock clock_date;                    // the date part
constexpr int DISPLAY_INTERVAL_MS = 50; // as on a terminal
long long last_frame_ms;
bool real_time_display;
std::chrono::steady_clock::time_point real_start;
std::vector<mem_pc_frame> frames;
int waits;
int bells;
int line_breaks;
std::function<void()> wait_hook;
std::function<void()> present_hook;
bool display_always_due;

// Into the read's buffer while there is room, an extended key whole.
int give_codes(const std::vector<uint8_t>& codes, uint8_t* out, int room) {
    int count = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        // With room for 2, the codes 65, 0, 72 give just 65: the extended key 0, 72 needs two
        // places and is dropped rather than split. A 0 in last place counts as one code.
        int size = codes[i] == 0 && i + 1 < codes.size() ? 2 : 1;
        if (count + size <= room)
            for (int k = 0; k < size; ++k) out[count++] = codes[i + static_cast<size_t>(k)];
        i += static_cast<size_t>(size - 1);
    }
    return count;
}

// A key wait: what the wait hook makes arrive, then the script's next code.
// Nothing arrives while the program waits on the clock: the time passes. A
// read that does not wait finds nothing.
pc_keys_read mem_read_keys(uint8_t* codes, int room, int timeout_ms) {
    // The sign of the timeout picks the case: above zero the fake time jumps by it, zero returns
    // at once, below zero is a key wait.
    if (timeout_ms > 0) {
        ++waits;
        fake_ms += timeout_ms;
    }
    if (timeout_ms >= 0) return {0, false};
    // Emptied before the hook, which fills it through mem_pc_arrive; codes put there before this
    // point are lost.
    arriving.clear();
    if (wait_hook) wait_hook();
    if (arriving.empty() && script.empty()) throw mem_pc_script_ended{};
    if (!script.empty()) {
        // One code a read, so an extended key scripted as 0 and its scan code takes two reads.
        arriving.push_back(script.front());
        script.pop_front();
    }
    return {give_codes(arriving, codes, room), false};
}

void mem_drop_held_keys() {}
void mem_bell() {
    ++bells;
}

void mem_read_clock(pc_clock* now) {
    // From 10:00:00 and 61500 ms the total is 36061 s, read as 10:01:01. The hour wraps at 24
    // while the date stays as it was set.
    long long total = clock_base_s + fake_ms / 1000;
    *now = clock_date;
    now->hour = static_cast<int>(total / 3600 % 24);
    now->minute = static_cast<int>(total / 60 % 60);
    now->second = static_cast<int>(total % 60);
}

bool mem_keys_held() {
    return false;
}

int mem_ms_to_next_second() {
    // At 250 ms into a second this is 750; on the exact second it is 1000, not 0, so a wait of
    // this length reaches the next one.
    return static_cast<int>(1000 - fake_ms % 1000);
}

// The clock of the display interval: the fake one, or the real one for work
// that waits on real files.
long long display_clock_ms() {
    if (!real_time_display) return fake_ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 real_start)
        .count();
}

int mem_ms_until_display_due() {
    if (display_always_due) return 0;
    // With the last frame at 100 and the clock at 120, 30 ms are left; from 150 on a frame is due.
    long long left = last_frame_ms + DISPLAY_INTERVAL_MS - display_clock_ms();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void mem_restart_display_interval() {
    last_frame_ms = display_clock_ms();
}

void mem_present(const pc_frame* shown_now, const pc_frame* /*shown*/) {
    last_frame_ms = display_clock_ms();
    mem_pc_frame frame;
    frame.at_ms = last_frame_ms;
    frame.cells.assign(shown_now->cells, shown_now->cells + SCREEN_BYTES);
    frames.push_back(std::move(frame));
    // Called last, so the hook finds this frame already in mem_pc_frames.
    if (present_hook) present_hook();
}
void mem_line_break() {
    ++line_breaks;
}

[[noreturn]] void mem_end_program(pc_end why) {
    pc_run_exit_cleanup();
    // An exception instead of an exit keeps the test process alive and still meets the noreturn
    // promise.
    throw mem_pc_program_ended{why};
}

// As on the terminal: a test that hits a file size limit sees a failed write.
// A system without the limit's signal (Windows) fails such a write by itself.
#ifdef SIGXFSZ
struct sigaction file_size_before;
// Ignoring SIGXFSZ turns a write over the limit into an error return instead of the death of the
// process. Calls go in pairs, true then false, since the first saves the old action and the second
// puts it back.
void mem_file_size_errors(bool on) {
    if (on) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &file_size_before);
    } else {
        sigaction(SIGXFSZ, &file_size_before, nullptr);
    }
}
#else
void mem_file_size_errors(bool) {}
#endif

const pc_device mem_device = {
    .read_keys = mem_read_keys,
    .drop_held_keys = mem_drop_held_keys,
    .keys_held = mem_keys_held,
    .bell = mem_bell,
    .read_clock = mem_read_clock,
    .ms_to_next_second = mem_ms_to_next_second,
    .ms_until_display_due = mem_ms_until_display_due,
    .restart_display_interval = mem_restart_display_interval,
    .present = mem_present,
    .line_break = mem_line_break,
    .end_program = mem_end_program,
    .file_size_errors = mem_file_size_errors,
};

int cell_index(int column, int row) {
    // Columns and rows count from 1 and are not checked: column 3 of row 2 is SCREEN_COLS + 2.
    return (row - 1) * SCREEN_COLS + (column - 1);
}

} // namespace

void mem_pc_install() {
    pc_install(&mem_device);
    pc_reset_state();
    script.clear();
    arriving.clear();
    bells = 0;
    line_breaks = 0;
    wait_hook = nullptr;
    present_hook = nullptr;
    display_always_due = false;
    real_time_display = false;
    frames.clear();
    waits = 0;
    // Also restarts fake_ms and last_frame_ms, which the lines above leave alone.
    mem_pc_set_clock({12, 22, 126, 10, 0, 0});
}

const pc_device& mem_pc_device() {
    return mem_device;
}

void mem_pc_type_ahead(const std::vector<uint8_t>& codes) {
    for (uint8_t c : codes) typeahead_push(c);
}

void mem_pc_script(const std::vector<uint8_t>& codes) {
    script.insert(script.end(), codes.begin(), codes.end());
}

void mem_pc_arrive(const std::vector<uint8_t>& codes) {
    arriving.insert(arriving.end(), codes.begin(), codes.end());
}

void mem_pc_script_text(const std::string& text) {
    for (char c : text) script.push_back(static_cast<uint8_t>(c));
}

void mem_pc_script_key(uint8_t scan) {
    script.push_back(0);
    script.push_back(scan);
}

int mem_pc_script_left() {
    return static_cast<int>(script.size());
}

void mem_pc_set_clock(const pc_clock& now, int millis) {
    clock_date = now;
    clock_base_s = now.hour * 3600LL + now.minute * 60LL + now.second;
    // millis becomes the starting value of fake_ms, so mem_pc_elapsed_ms counts on from it rather
    // than from 0.
    fake_ms = millis;
    last_frame_ms = -DISPLAY_INTERVAL_MS; // the first frame may go out at once
}

void mem_pc_advance_ms(long long ms) {
    fake_ms += ms;
}

pc_clock mem_pc_clock() {
    pc_clock now;
    mem_read_clock(&now);
    return now;
}

long long mem_pc_elapsed_ms() {
    return fake_ms;
}
// A reference to the live list: it grows with later frames and is emptied by the next
// mem_pc_install.
const std::vector<mem_pc_frame>& mem_pc_frames() {
    return frames;
}
int mem_pc_waits() {
    return waits;
}
int mem_pc_bells() {
    return bells;
}
int mem_pc_line_breaks() {
    return line_breaks;
}
void mem_pc_on_wait(std::function<void()> hook) {
    wait_hook = std::move(hook);
}
void mem_pc_on_present(std::function<void()> hook) {
    present_hook = std::move(hook);
}
void mem_pc_set_display_due(bool always) {
    display_always_due = always;
}
// Moves the display interval and the frames' at_ms to real time, counted from this call; the
// program's clock stays fake.
void mem_pc_display_on_real_time() {
    real_time_display = true;
    real_start = std::chrono::steady_clock::now();
    last_frame_ms = -DISPLAY_INTERVAL_MS;
}

uint8_t mem_pc_glyph(int column, int row) {
    return video_mem[2 * cell_index(column, row)];
}
uint8_t mem_pc_attr(int column, int row) {
    return video_mem[2 * cell_index(column, row) + 1];
}

std::string mem_pc_row_text(int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column)
        text.push_back(static_cast<char>(mem_pc_glyph(column, row)));
    return text;
}

// First the glyphs as ASCII, with ? for the rest, then the attributes as two hex digits a cell.
std::string mem_pc_dump() {
    std::string out;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d ", row);
        out += label;
        for (int column = 1; column <= SCREEN_COLS; ++column) {
            uint8_t g = mem_pc_glyph(column, row);
            out.push_back(g >= 0x20 && g < 0x7F ? static_cast<char>(g) : '?');
        }
        out += "\n";
    }
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d ", row);
        out += label;
        for (int column = 1; column <= SCREEN_COLS; ++column) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", mem_pc_attr(column, row));
            out += hex;
        }
        out += "\n";
    }
    return out;
}

bool mem_pc_cursor_visible() {
    // A cursor moved off the screen counts as hidden, whatever its shape.
    return cursor_row0 < SCREEN_ROWS && cursor_col0 < SCREEN_COLS &&
           !cursor_shape_hides(cursor_shape_top, cursor_shape_bottom);
}

int mem_pc_cursor_column() {
    return cursor_col0 + 1;
}
int mem_pc_cursor_row() {
    return cursor_row0 + 1;
}
