// The conversion: checks that the output can be written without harming any
// file, shows the progress box, and runs the document through the text filter.
//
// An output is replaced in one of two ways, and at every moment one complete
// version of it is on disk:
// - By rename: the records go into a temporary file beside the output, which
//   takes the old file's owner, group, mode and extended attributes (ACLs
//   among them), is flushed to disk and renamed over it; the folder is then
//   flushed so the rename itself survives a power loss.
// - In place, where a rename would lose something or is not allowed: the
//   output has other hard links, its attributes cannot be copied, its folder
//   does not let the user replace it (a sticky folder, or one the user may not
//   write). A complete copy of the old content is kept first (beside it, else
//   in $TMPDIR), then the records are written into the file itself; on any
//   failure the old content is put back from the copy. The copy goes only
//   once the file holds the complete new content, or the old again.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
#include "main_flow/output_stream.h"
#include "main_flow/text_filter.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"

int64_t line_count;

namespace {

// The count right-aligned in twelve columns, a blank and "lines", padded to
// the inner width of the box.
uint8_t count_text[27];

constexpr uint8_t BOX_ATTR = BLACK_ON_GREEN;
// The counter line fills the box's inner columns 27 to 52. Up to twelve
// digits the count ends in column 38 and "lines" stands from column 40; a
// longer count (a trillion records and more) pushes "lines" to the right, and
// the largest 64-bit count still fits.
constexpr uint8_t COUNT_COLUMN = 27;
constexpr uint8_t COUNT_ROW = 19;
constexpr int COUNT_DIGITS = 12;
constexpr int COUNT_WIDTH = 26;
constexpr int MAX_LINK_HOPS = 40;
// While the document keeps the conversion waiting, the screen is shown this
// often, so a resize is answered even when its signal came just before the wait.
constexpr int INPUT_WAIT_MS = 100;

// Extended attributes of a replaced file, copied name by name.
constexpr size_t XATTR_LIST_SIZE = 64 * 1024;
constexpr size_t XATTR_VALUE_SIZE = 64 * 1024;

char in_path[PATH_MAX];
char out_path[PATH_MAX];
char target_path[PATH_MAX]; // the output with its symbolic links followed
char link_text[PATH_MAX];
char folder_path[PATH_MAX];
char temp_path[PATH_MAX]; // the temporary file, or the copy of the old content
uint8_t held_name[13];    // the name the held document was opened under

char old_names[XATTR_LIST_SIZE];
char new_names[XATTR_LIST_SIZE];
char attribute_value[XATTR_VALUE_SIZE];

int in_fd = -1;
struct stat in_stat;
bool in_is_pipe;
bool writer_seen; // a pipe's writer has come: a read of nothing is its end

int out_fd = -1;  // the temporary file, or the output itself when in place
int copy_fd = -1; // the copy of the old content, in place
off_t old_size;
off_t bytes_written;

bool out_exists;
bool folder_writable;
bool in_place;
struct stat old_stat;
mode_t out_mode;

bool copy_path(char* to, const char* from) {
    size_t length = std::strlen(from);
    if (length >= PATH_MAX) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Signals wait while a step that must not be cut in two runs: a rename and
// the disarming of the guard, so that a signal's notice never says "left as
// it was" about an output that was just replaced.
struct signals_held {
    sigset_t before;
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

// --- The document ---------------------------------------------------------------

bool is_document(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

// Opens without waiting: a named pipe without a writer opens at once and is
// waited for during the conversion, with the box up. The type is looked at
// before the open, so a device is never opened at all.
bool open_document_at(const char* path) {
    struct stat named;
    if (stat(path, &named) != 0 || !is_document(named)) return false;
    in_fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in_fd < 0) return false;
    if (fstat(in_fd, &in_stat) != 0 || !is_document(in_stat) || in_stat.st_dev != named.st_dev ||
        in_stat.st_ino != named.st_ino) {
        close_fd(&in_fd);
        return false;
    }
    in_is_pipe = S_ISFIFO(in_stat.st_mode);
    writer_seen = false;
    if (!in_is_pipe) posix_fadvise(in_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool held_for_this_name() {
    return in_fd >= 0 && std::memcmp(held_name, in_name, sizeof held_name) == 0;
}

convert_outcome take_input() {
    if (held_for_this_name()) return convert_outcome::done;
    return open_input_document() ? convert_outcome::done : convert_outcome::input_cant_open;
}

// The document has nothing to read yet: the box shows the count reached, and
// the wait goes on until the writer sends bytes or goes away. A signal that
// cuts the wait short (a resize) gets its new screen, and the wait resumes.
bool wait_for_document() {
    show_record_count(line_count);
    display_present();
    for (;;) {
        pollfd input = {in_fd, POLLIN, 0};
        int ready = poll(&input, 1, INPUT_WAIT_MS);
        if (ready > 0) {
            if (input.revents & POLLNVAL) return false;
            writer_seen = true; // bytes, or the writer came and went
            return true;
        }
        if (ready < 0 && errno != EINTR) return false;
        display_present();
    }
}

long read_document(uint8_t* buffer, size_t size) {
    for (;;) {
        ssize_t got = read(in_fd, buffer, size);
        if (got > 0) {
            writer_seen = true;
            return static_cast<long>(got);
        }
        // A pipe that no writer has opened yet reads as empty: not its end.
        if (got == 0 && (!in_is_pipe || writer_seen)) return 0;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait_for_document()) return -1;
    }
}

// --- The output -------------------------------------------------------------------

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

// In a sticky folder only the file's owner, the folder's owner or root may
// rename over a file.
bool sticky_folder_keeps(const struct stat& file, const struct stat& folder) {
    uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) && user != 0 && file.st_uid != user && folder.st_uid != user;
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
        old_stat = st;
        out_mode = st.st_mode & 07777;
    } else {
        if (errno != ENOENT) return convert_outcome::output_cant_open;
        out_exists = false;
        out_mode = new_file_mode();
    }
    find_folder();
    struct stat folder;
    if (stat(folder_path, &folder) != 0 || !S_ISDIR(folder.st_mode))
        return convert_outcome::output_cant_open;
    folder_writable = access(folder_path, W_OK | X_OK) == 0;
    if (!out_exists) {
        in_place = false;
        return folder_writable ? convert_outcome::done : convert_outcome::output_cant_open;
    }
    in_place = !folder_writable || st.st_nlink > 1 || sticky_folder_keeps(st, folder);
    // Written in place, the old content must be read for its copy.
    if (in_place && access(target_path, R_OK) != 0) return convert_outcome::output_cant_open;
    return convert_outcome::done;
}

// The names in a list from listxattr, one after another.
bool list_has(const char* list, ssize_t length, const char* name) {
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(list + at)) + 1)
        if (std::strcmp(list + at, name) == 0) return true;
    return false;
}

// The temporary file takes every extended attribute of the old file (ACLs
// included) and loses any it got from its folder that the old one lacks.
bool copy_attributes() {
    ssize_t old_length = listxattr(target_path, old_names, sizeof old_names);
    if (old_length < 0) {
        if (errno != ENOTSUP) return false;
        old_length = 0;
    }
    for (ssize_t at = 0; at < old_length;
         at += static_cast<ssize_t>(std::strlen(old_names + at)) + 1) {
        const char* name = old_names + at;
        ssize_t size = getxattr(target_path, name, attribute_value, sizeof attribute_value);
        if (size < 0 || fsetxattr(out_fd, name, attribute_value, static_cast<size_t>(size), 0) != 0)
            return false;
    }
    ssize_t new_length = flistxattr(out_fd, new_names, sizeof new_names);
    if (new_length < 0) return errno == ENOTSUP && old_length == 0;
    for (ssize_t at = 0; at < new_length;
         at += static_cast<ssize_t>(std::strlen(new_names + at)) + 1)
        if (!list_has(old_names, old_length, new_names + at) &&
            fremovexattr(out_fd, new_names + at) != 0)
            return false;
    return true;
}

// The replaced file's owner, group, attributes and mode, in that order: a
// change of owner clears the set-id bits, and the mode also sets an ACL's mask.
bool keep_identity() {
    if (!out_exists) return fchmod(out_fd, out_mode) == 0;
    if (fchown(out_fd, old_stat.st_uid, old_stat.st_gid) != 0) return false;
    if (!copy_attributes()) return false;
    return fchmod(out_fd, out_mode) == 0;
}

// Creates an empty file of the program's own in folder, its name in temp_path.
int make_temporary_file(const char* folder) {
    int length = std::snprintf(temp_path, sizeof temp_path, "%s/.varnett-XXXXXX", folder);
    if (length < 0 || length >= static_cast<int>(sizeof temp_path)) return -1;
    return mkostemp(temp_path, O_CLOEXEC);
}

void drop_temporary_file(int* fd) {
    close_fd(fd);
    unlink(temp_path);
    exit_guard_clear();
}

// The new content goes into a file of its own in the output's folder, so the
// rename that puts it in place cannot cross file systems. A file that cannot
// take the old one's identity is written in place instead.
convert_outcome create_temp_file() {
    out_fd = make_temporary_file(folder_path);
    if (out_fd < 0) return convert_outcome::output_cant_open;
    exit_guard_remove(temp_path, out_path);
    if (keep_identity()) return convert_outcome::done;
    drop_temporary_file(&out_fd);
    if (!out_exists || access(target_path, R_OK) != 0) return convert_outcome::output_cant_open;
    in_place = true;
    return convert_outcome::done;
}

convert_outcome open_in_place() {
    out_fd = open(target_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (out_fd < 0 || fstat(out_fd, &now) != 0 || now.st_dev != old_stat.st_dev ||
        now.st_ino != old_stat.st_ino) {
        close_fd(&out_fd);
        return convert_outcome::output_cant_open;
    }
    old_size = now.st_size;
    return convert_outcome::done;
}

bool flush_folder(const char* folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool flushed = fsync(fd) == 0;
    close(fd);
    return flushed;
}

// Where the copy of the old content goes when it cannot go beside the output.
const char* spare_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && folder[0] ? folder : "/tmp";
}

// A complete copy of the old content, on disk with its name, before the
// output is touched. The guard removes a copy cut short.
bool keep_old_content() {
    const char* folder = folder_path;
    copy_fd = -1;
    if (folder_writable) copy_fd = make_temporary_file(folder);
    if (copy_fd < 0) {
        folder = spare_folder();
        copy_fd = make_temporary_file(folder);
        if (copy_fd < 0) return false;
    }
    exit_guard_remove(temp_path, out_path);
    return copy_file_content(out_fd, copy_fd, old_size) && fsync(copy_fd) == 0 &&
           flush_folder(folder);
}

bool write_records(const uint8_t* bytes, size_t size) {
    if (!output_stream_put(bytes, size)) return false;
    bytes_written += static_cast<off_t>(size);
    return true;
}

// Formatting the count is left to the moments the screen is shown.
void show_progress(int64_t records) {
    line_count = records;
    if (display_due()) {
        show_record_count(records);
        display_present();
    }
}

const text_filter_io file_io = {read_document, write_records, show_progress};

convert_outcome run_filter() {
    // Past the file size limit a write fails with EFBIG instead of the
    // program being killed.
    pc_file_size_errors(true);
    output_stream_open(out_fd);
    filter_result result = filter_document(file_io, FILTER_READ_SIZE, &line_count);
    if (result == filter_result::done && !output_stream_close())
        result = filter_result::write_failed;
    if (result != filter_result::done) output_stream_abandon();
    pc_file_size_errors(false);
    switch (result) {
    case filter_result::done: return convert_outcome::done;
    case filter_result::read_failed: return convert_outcome::read_error;
    case filter_result::write_failed: return convert_outcome::write_error;
    }
    return convert_outcome::write_error;
}

// Puts the new file in place, or removes it and leaves the old output as it
// was. The new file is on disk before its rename, and the rename before the
// conversion counts as done.
convert_outcome finish_by_rename(convert_outcome outcome) {
    // A write by someone other than root clears the set-id bits: set again.
    if (outcome == convert_outcome::done && (fchmod(out_fd, out_mode) != 0 || fsync(out_fd) != 0))
        outcome = convert_outcome::write_error;
    if (close(out_fd) != 0 && outcome == convert_outcome::done)
        outcome = convert_outcome::write_error;
    out_fd = -1;
    if (outcome == convert_outcome::done) {
        bool renamed = false;
        {
            signals_held hold;
            renamed = rename(temp_path, target_path) == 0;
            if (renamed) exit_guard_clear();
        }
        if (!renamed) outcome = convert_outcome::write_error;
        // The new file is complete under its name whatever this says; a
        // folder that cannot be flushed leaves nothing better to do.
        if (renamed) flush_folder(folder_path);
    }
    if (outcome != convert_outcome::done) {
        unlink(temp_path);
        exit_guard_clear();
    }
    return outcome;
}

char kept_path[PATH_MAX];

// The output holds the whole new content on disk, or gets its old content
// back from the copy; only then does the copy go.
convert_outcome finish_in_place(convert_outcome outcome) {
    if (outcome == convert_outcome::done &&
        (ftruncate(out_fd, bytes_written) != 0 || fsync(out_fd) != 0))
        outcome = convert_outcome::write_error;
    bool complete = outcome == convert_outcome::done;
    if (!complete) complete = put_back_old_content(out_fd, copy_fd, old_size);
    {
        signals_held hold;
        exit_guard_clear();
    }
    close_fd(&out_fd);
    close_fd(&copy_fd);
    if (!complete) {
        copy_path(kept_path, temp_path);
        return convert_outcome::restore_failed;
    }
    unlink(temp_path);
    if (outcome == convert_outcome::read_error) return convert_outcome::read_error_restored;
    if (outcome == convert_outcome::write_error) return convert_outcome::write_error_restored;
    return outcome;
}

// The output is the file itself; a copy of its old content is made with the
// box already up (it takes a while for a large file). A copy that cannot be
// made leaves everything as it was.
convert_outcome start_in_place() {
    if (!keep_old_content()) {
        drop_temporary_file(&copy_fd);
        close_fd(&out_fd);
        return convert_outcome::write_error;
    }
    exit_guard_restore(out_fd, copy_fd, old_size, temp_path, out_path);
    return convert_outcome::done;
}

convert_outcome prepare_output() {
    convert_outcome outcome = check_output();
    if (outcome == convert_outcome::done && !in_place) outcome = create_temp_file();
    if (outcome == convert_outcome::done && in_place) outcome = open_in_place();
    return outcome;
}

} // namespace

void show_record_count(int64_t count) {
    uint64_t value = count < 0 ? 0 : static_cast<uint64_t>(count);
    uint8_t digits[20];
    int length = 0;
    do {
        digits[length++] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int at = 0;
    for (; at < COUNT_DIGITS - length; ++at) count_text[at] = BLANK_CH;
    while (length > 0) count_text[at++] = digits[--length];
    std::memcpy(count_text + at, " lines", 6);
    at += 6;
    while (at < COUNT_WIDTH) count_text[at++] = BLANK_CH;
    count_text[at] = 0;
    scr_put_text(count_text, COUNT_COLUMN, COUNT_ROW, BOX_ATTR);
}

bool open_input_document() {
    close_input_document();
    if (!host_path_for(in_name, in_path, sizeof in_path) || !open_document_at(in_path))
        return false;
    std::memcpy(held_name, in_name, sizeof held_name);
    return true;
}

void close_input_document() {
    close_fd(&in_fd);
}

const char* kept_copy_path() {
    return kept_path;
}

void show_progress_box() {
    scr_cursor_off();
    scr_fill(FILL_CH, 24, 16, 32, 6, BOX_ATTR);
    scr_box('S', 'S', 26, 17, 28, 4, BOX_ATTR);
    scr_put_text("CONVERSION in progress", 29, 18, BOX_ATTR);
    show_record_count(0);
}

convert_outcome convert_document() {
    line_count = 0;
    bytes_written = 0;
    convert_outcome outcome = take_input();
    if (outcome != convert_outcome::done) return outcome;
    outcome = prepare_output();
    if (outcome != convert_outcome::done) {
        close_input_document();
        return outcome;
    }

    scr_save(lower_save, LOWER_SAVE);
    show_progress_box();
    if (in_place) {
        display_present();
        outcome = start_in_place();
        if (outcome != convert_outcome::done) {
            close_input_document();
            return outcome;
        }
    }
    outcome = run_filter();
    show_record_count(line_count);
    close_input_document();
    return in_place ? finish_in_place(outcome) : finish_by_rename(outcome);
}
