// The conversion: checks that the output can be written without harming any
// file, shows the progress box, runs the document through the text filter into
// a temporary file beside the output, and puts it in place only when every
// record is on disk.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main_flow/exit_guard.h"
#include "main_flow/file_names.h"
#include "main_flow/main_flow.h"
#include "main_flow/text_filter.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

int32_t line_count;

// The count right-aligned in ten columns, a blank and "lines".
uint8_t count_text[17];

namespace {

constexpr uint8_t BOX_ATTR = BLACK_ON_GREEN;
constexpr uint8_t COUNT_COLUMN = 29; // last digit in column 38, "lines" from 40
constexpr uint8_t COUNT_ROW = 19;
constexpr int COUNT_DIGITS = 10;
constexpr int MAX_LINK_HOPS = 40;

char in_path[PATH_MAX];
char out_path[PATH_MAX];
char target_path[PATH_MAX]; // the output with its symbolic links followed
char link_text[PATH_MAX];
char folder_path[PATH_MAX];
char temp_path[PATH_MAX];

int in_fd = -1;
int temp_fd = -1;
struct stat in_stat;

bool out_exists;
mode_t out_mode;
uid_t out_uid;
gid_t out_gid;

void show_count(int32_t count) {
    uint32_t value = count < 0 ? 0 : static_cast<uint32_t>(count);
    int at = COUNT_DIGITS;
    do {
        count_text[--at] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    while (at > 0) count_text[--at] = BLANK_CH;
    std::memcpy(count_text + COUNT_DIGITS, " lines", 7);
    scr_put_text(count_text, COUNT_COLUMN, COUNT_ROW, BOX_ATTR);
}

bool copy_path(char* to, const char* from) {
    size_t length = std::strlen(from);
    if (length >= PATH_MAX) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

// Follows the output name through its symbolic links, so that the file the
// link points to is the one replaced and the link itself stays.
bool follow_links() {
    if (!copy_path(target_path, out_path)) return false;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(target_path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        ssize_t length = readlink(target_path, link_text, sizeof link_text - 1);
        if (length < 0) return false;
        link_text[length] = 0;
        if (link_text[0] == '/') {
            if (!copy_path(target_path, link_text)) return false;
            continue;
        }
        // A relative link is read from the folder that holds the link.
        char* slash = std::strrchr(target_path, '/');
        size_t keep = slash ? static_cast<size_t>(slash - target_path) + 1 : 0;
        if (keep + static_cast<size_t>(length) >= PATH_MAX) return false;
        std::memcpy(target_path + keep, link_text, static_cast<size_t>(length) + 1);
    }
    return false;
}

void find_folder() {
    const char* slash = std::strrchr(target_path, '/');
    if (!slash) {
        std::memcpy(folder_path, ".", 2);
        return;
    }
    size_t length = slash == target_path ? 1 : static_cast<size_t>(slash - target_path);
    std::memcpy(folder_path, target_path, length);
    folder_path[length] = 0;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

convert_outcome open_input() {
    if (!host_path_for(in_name, in_path, sizeof in_path)) return convert_outcome::input_cant_open;
    in_fd = open(in_path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return convert_outcome::input_cant_open;
    if (fstat(in_fd, &in_stat) != 0 || S_ISDIR(in_stat.st_mode)) {
        close(in_fd);
        in_fd = -1;
        return convert_outcome::input_cant_open;
    }
    posix_fadvise(in_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return convert_outcome::done;
}

// Everything that would make the output fail or destroy a file is found here,
// before any file is created or the box is shown.
convert_outcome check_output() {
    if (!host_path_for(out_name, out_path, sizeof out_path) || !follow_links())
        return convert_outcome::output_cant_open;
    struct stat st;
    if (stat(target_path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) return convert_outcome::output_cant_open;
        if (st.st_dev == in_stat.st_dev && st.st_ino == in_stat.st_ino)
            return convert_outcome::output_is_input;
        // A file without any write bit stays read-only, even for root.
        if ((st.st_mode & 0222) == 0 || access(target_path, W_OK) != 0)
            return convert_outcome::output_cant_open;
        out_exists = true;
        out_mode = st.st_mode & 07777;
        out_uid = st.st_uid;
        out_gid = st.st_gid;
    } else {
        if (errno != ENOENT) return convert_outcome::output_cant_open;
        out_exists = false;
        out_mode = new_file_mode();
    }
    find_folder();
    struct stat folder;
    if (stat(folder_path, &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        access(folder_path, W_OK | X_OK) != 0)
        return convert_outcome::output_cant_open;
    return convert_outcome::done;
}

// The new content goes into a file of its own in the output's folder, so the
// rename that puts it in place cannot cross file systems.
convert_outcome create_temp_file() {
    int length = std::snprintf(temp_path, sizeof temp_path, "%s/.varnett-XXXXXX", folder_path);
    if (length < 0 || length >= static_cast<int>(sizeof temp_path))
        return convert_outcome::output_cant_open;
    temp_fd = mkstemp(temp_path);
    if (temp_fd < 0) return convert_outcome::output_cant_open;
    exit_guard_set(temp_path);
    // The replaced file keeps its mode, and its owner where that is allowed:
    // only root may give a file away, otherwise the new file is the user's.
    if (out_exists) {
        int refused = fchown(temp_fd, out_uid, out_gid);
        (void)refused;
    }
    if (fchmod(temp_fd, out_mode) != 0) {
        close(temp_fd);
        unlink(temp_path);
        exit_guard_clear();
        return convert_outcome::output_cant_open;
    }
    return convert_outcome::done;
}

// Before a read that would wait (a pipe, a terminal, a slow device), the box
// shows the count reached: the screen is never behind while nothing moves.
// A signal that cuts the wait short (a resize) gets its new screen here too.
void show_count_before_waiting() {
    pollfd input = {in_fd, POLLIN, 0};
    if (poll(&input, 1, 0) != 0) return;
    show_count(line_count);
    display_present();
}

long read_document(uint8_t* buffer, size_t size) {
    for (;;) {
        show_count_before_waiting();
        ssize_t got = read(in_fd, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

bool write_records(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(temp_fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Formatting the count is left to the moments the screen is shown.
void show_progress(int32_t records) {
    line_count = records;
    if (display_due()) {
        show_count(records);
        display_present();
    }
}

const text_filter_io file_io = {read_document, write_records, show_progress};

convert_outcome run_filter() {
    // Past the file size limit a write fails with EFBIG instead of the
    // program being killed.
    pc_file_size_errors(true);
    filter_result result = filter_document(file_io, FILTER_READ_SIZE, &line_count);
    pc_file_size_errors(false);
    switch (result) {
    case filter_result::done: return convert_outcome::done;
    case filter_result::read_failed: return convert_outcome::read_error;
    case filter_result::write_failed: return convert_outcome::write_error;
    }
    return convert_outcome::write_error;
}

// Puts the new file in place, or removes it and leaves the old output as it was.
convert_outcome finish_output(convert_outcome outcome) {
    if (close(temp_fd) != 0 && outcome == convert_outcome::done)
        outcome = convert_outcome::write_error;
    temp_fd = -1;
    if (outcome == convert_outcome::done && rename(temp_path, target_path) != 0)
        outcome = convert_outcome::write_error;
    if (outcome != convert_outcome::done) unlink(temp_path);
    exit_guard_clear();
    return outcome;
}

} // namespace

void show_progress_box() {
    scr_cursor_off();
    scr_fill(FILL_CH, 24, 16, 32, 6, BOX_ATTR);
    scr_box('S', 'S', 26, 17, 28, 4, BOX_ATTR);
    scr_put_text("CONVERSION in progress", 29, 18, BOX_ATTR);
    show_count(0);
}

convert_outcome convert_document() {
    line_count = 0;
    convert_outcome outcome = open_input();
    if (outcome != convert_outcome::done) return outcome;
    outcome = check_output();
    if (outcome == convert_outcome::done) outcome = create_temp_file();
    if (outcome != convert_outcome::done) {
        close(in_fd);
        in_fd = -1;
        return outcome;
    }

    scr_save(lower_save, LOWER_SAVE_COLUMN, LOWER_SAVE_ROW, LOWER_SAVE_WIDTH, LOWER_SAVE_HEIGHT);
    show_progress_box();
    outcome = run_filter();
    show_count(line_count);
    close(in_fd);
    in_fd = -1;
    return finish_output(outcome);
}
