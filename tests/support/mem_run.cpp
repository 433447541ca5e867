#include "support/mem_run.h"

#include <filesystem>

#include "main_flow/main_flow.h"
#include "screen/scr.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"

namespace {

// The in-memory PC's own hooks, with a wait on the clock that records the
// screen first: a pause is where the real terminal shows the screen while the
// clock runs.
pc_device recording_device;
pc_keys_read (*mem_read_keys)(uint8_t* codes, int room, int timeout_ms);
mem_run_result* recording;
int arrivals_given;

void record_pause() {
    shown_screen now = current_screen();
    auto& pauses = recording->pauses;
    bool changed = pauses.empty() || !(pauses.back().screen == now) ||
                   pauses.back().arrivals_before != arrivals_given;
    if (changed) pauses.push_back({arrivals_given, now});
}

// A read that waits on the clock, not for a key: a pause.
pc_keys_read recording_read_keys(uint8_t* codes, int room, int timeout_ms) {
    if (timeout_ms > 0) record_pause();
    return mem_read_keys(codes, room, timeout_ms);
}

void install_recording_device() {
    recording_device = mem_pc_device();
    mem_read_keys = recording_device.read_keys;
    recording_device.read_keys = recording_read_keys;
    pc_install(&recording_device);
}

// The working directory for the run, and back again afterwards.
class folder_for_run {
  public:
    explicit folder_for_run(const std::string& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~folder_for_run() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

} // namespace

shown_screen current_screen() {
    shown_screen s;
    s.cells.assign(video_mem, video_mem + SCREEN_BYTES);
    s.cursor_col0 = cursor_col0;
    s.cursor_row0 = cursor_row0;
    s.cursor_visible = mem_pc_cursor_visible();
    return s;
}

mem_run_result mem_run(const std::vector<key_arrival>& arrivals, const std::string& folder) {
    mem_run_result result;
    mem_pc_install();
    scr_reset_settings();
    install_recording_device();
    recording = &result;
    arrivals_given = 0;
    mem_pc_on_wait([&] {
        result.waits.push_back(current_screen());
        if (arrivals_given == static_cast<int>(arrivals.size())) return;
        const key_arrival& codes = arrivals[static_cast<size_t>(arrivals_given++)];
        mem_pc_arrive(codes);
    });
    {
        folder_for_run in_folder(folder);
        try {
            varnett_main();
            result.ended = true;
        } catch (const mem_pc_script_ended&) {
            result.ended = false;
        }
    }
    result.last = current_screen();
    result.line_breaks = mem_pc_line_breaks();
    mem_pc_on_wait(nullptr);
    recording = nullptr;
    mem_pc_install();
    return result;
}
