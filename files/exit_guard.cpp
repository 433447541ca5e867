/*
 * Remembers what an abnormal end has to undo, undoes it, and says on standard error what became of
 * the output. An arming call sets state to NOTHING, fills the shared names, descriptors and first
 * notice line, and stores its own state last. exit_guard_run takes that state, removes or puts
 * back, and leaves the outcome in notice_due; exit_guard_notice, called after it, writes the line
 * that outcome selects. Texts go into fixed buffers, cut where they do not fit.
 */
#include "files/exit_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "files/file_copy.h"
#include "files/host_calls.h"
#include "files/output_stream.h"

namespace {

constexpr int GUARD_PATH_MAX = 4096;

enum guard_state : int { NOTHING, REMOVE_TEMPORARY, RESTORE_IN_PLACE, OUTPUT_WRITTEN };
enum notice_kind : int {
    NO_NOTICE,
    LEFT_AS_IT_WAS,
    LEFT_WITH_FILE,
    OLD_CONTENT_IN_COPY,
    PUT_BACK_NOT_FLUSHED,
    NEW_CONTENT_NOT_FLUSHED,
    WRITTEN,
};

std::atomic<int> state{NOTHING};
// Carries the outcome from exit_guard_run to exit_guard_notice. Writing the notice clears it, and
// so does the next arming.
volatile sig_atomic_t notice_due = NO_NOTICE;
// In place: the output holds the whole new content (not yet flushed).
volatile sig_atomic_t new_content_complete;

int guarded_folder = -1;
char guarded_name[NAME_MAX + 1];
char guarded_path[GUARD_PATH_MAX]; // the file as the notice names it
char guarded_output[GUARD_PATH_MAX];
int target = -1;
int copy = -1;
off_t copy_size;

// The lines the notice may write, prepared when the guard is armed.
constexpr char PROGRAM[] = "varnett: ";
char left_line[2 * GUARD_PATH_MAX + 160];
size_t left_length;
// Two stored paths of at most 4095 bytes each and at most 127 bytes of fixed words fit here, so
// the newline at the end is not cut off.
char left_file_line[2 * GUARD_PATH_MAX + 160];
size_t left_file_length;
char copy_line[2 * GUARD_PATH_MAX + 160];
size_t copy_length;
char not_flushed_line[2 * GUARD_PATH_MAX + 160];
size_t not_flushed_length;
char new_content_line[2 * GUARD_PATH_MAX + 160];
size_t new_content_length;
char written_line[GUARD_PATH_MAX + 160];
size_t written_length;

// Returns the new end of the line and adds no terminator, which is why each line keeps its length.
// With size 10 and at 7, a text of 6 bytes is cut to 2 and the result is 9; a further call then
// adds nothing.
size_t append_text(char* line, size_t at, size_t size, const char* text) {
    size_t length = std::strlen(text);
    // Needs at to be at most size - 1, or the unsigned subtraction wraps. Results of earlier calls
    // keep to that.
    if (at + length >= size) length = size - 1 - at;
    std::memcpy(line + at, text, length);
    return at + length;
}

void store_text(char* to, size_t size, const char* text) {
    size_t length = std::strlen(text);
    if (length >= size) length = size - 1;
    std::memcpy(to, text, length);
    to[length] = 0;
}

void store_guarded_file(int folder_fd, const char* name) {
    guarded_folder = folder_fd;
    store_text(guarded_name, sizeof guarded_name, name);
}

void prepare_left_line(const char* output) {
    size_t at = append_text(left_line, 0, sizeof left_line, PROGRAM);
    at = append_text(left_line, at, sizeof left_line,
                     "the conversion was stopped; the output file ");
    at = append_text(left_line, at, sizeof left_line, output);
    at = append_text(left_line, at, sizeof left_line, " was left as it was\n");
    left_length = at;
}

// The output is as it was, but the program's own file could not be removed.
void prepare_left_file_line(const char* output) {
    char* line = left_file_line;
    size_t size = sizeof left_file_line;
    size_t at = append_text(line, 0, size, PROGRAM);
    at = append_text(line, at, size, "the conversion was stopped; the output file ");
    at = append_text(line, at, size, output);
    at = append_text(line, at, size, " was left as it was, but ");
    at = append_text(line, at, size, guarded_path);
    at = append_text(line, at, size, " could not be removed\n");
    left_file_length = at;
}

// "the conversion was stopped; the output file OUTPUT<middle>COPY", a line.
size_t prepare_line_naming_copy(char* line, size_t size, const char* output, const char* middle) {
    size_t at = append_text(line, 0, size, PROGRAM);
    at = append_text(line, at, size, "the conversion was stopped; the output file ");
    at = append_text(line, at, size, output);
    at = append_text(line, at, size, middle);
    at = append_text(line, at, size, guarded_path);
    return append_text(line, at, size, "\n");
}

// What the output holds when the old content could not be put back on disk.
void prepare_copy_lines(const char* output) {
    copy_length = prepare_line_naming_copy(copy_line, sizeof copy_line, output,
                                           " may be incomplete, its old content is in ");
    not_flushed_length =
        prepare_line_naming_copy(not_flushed_line, sizeof not_flushed_line, output,
                                 " has its old content back, not flushed to disk; it is also in ");
    new_content_length = prepare_line_naming_copy(
        new_content_line, sizeof new_content_line, output,
        " holds the whole new content, not flushed to disk; its old content is in ");
}

// Stopped once the output was written, before row 25 said so.
void prepare_written_line(const char* output) {
    size_t at = append_text(written_line, 0, sizeof written_line, PROGRAM);
    at = append_text(written_line, at, sizeof written_line, "the output file ");
    at = append_text(written_line, at, sizeof written_line, output);
    at = append_text(written_line, at, sizeof written_line,
                     " was written before the program was stopped\n");
    written_length = at;
}

// The lines that name the guarded file are made only when one is needed,
// with the file's path as it is then.
void prepare_lines_naming_the_file() {
    // Comes first, because both calls below read guarded_path.
    describe_folder_entry(guarded_folder, guarded_name, guarded_path, sizeof guarded_path);
    prepare_left_file_line(guarded_output);
    prepare_copy_lines(guarded_output);
}

// A notice left from an earlier conversion is not given for this one.
void forget_notice() {
    notice_due = NO_NOTICE;
}

// Standard error is often the terminal, which may have stopped taking
// output: the line is given up rather than the program held at its end.
constexpr int NOTICE_WAIT_MS = 1000;

bool write_notice_line(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        // The limit holds for each pass, not for the whole line: an interrupted wait or a partial
        // write starts a new one. An answer of 0 means the time ran out.
        int answer = host_wait_writable(fd, NOTICE_WAIT_MS);
        if (answer < 0 && errno == EINTR) continue;
        if (answer <= 0) return false;
        ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        // A write may take only part: of 100 bytes with 60 taken, the next pass offers the last
        // 40.
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A file already gone counts as removed.
bool removed_guarded_file() {
    return unlinkat(guarded_folder, guarded_name, 0) == 0 || errno == ENOENT;
}

} // namespace

void exit_guard_arm_removal(int folder_fd, const char* name, const char* output) {
    // From here to the last store a run finds NOTHING, so it cannot act on a new name paired with
    // an old folder.
    state.store(NOTHING);
    store_guarded_file(folder_fd, name);
    store_text(guarded_output, sizeof guarded_output, output);
    prepare_left_line(output);
    forget_notice();
    // Stored last: whoever takes this state also sees everything written above it.
    state.store(REMOVE_TEMPORARY);
}

void exit_guard_arm_restore(int target_fd, int copy_fd, off_t old_size, int copy_folder_fd,
                            const char* copy_name, const char* output) {
    state.store(NOTHING);
    store_guarded_file(copy_folder_fd, copy_name);
    store_text(guarded_output, sizeof guarded_output, output);
    // Only the descriptor numbers are kept, so both files must stay open while the guard is armed.
    target = target_fd;
    copy = copy_fd;
    copy_size = old_size;
    // A flag left from an earlier conversion would make a half-written output be reported as
    // holding the whole new content.
    new_content_complete = 0;
    prepare_left_line(output);
    forget_notice();
    state.store(RESTORE_IN_PLACE);
}

void exit_guard_new_content_complete() {
    // Changes only the wording of the notice, and only where the put-back fails before its first
    // byte; the put-back is tried either way.
    new_content_complete = 1;
}

void exit_guard_clear() {
    // Names, descriptors and a notice already due stay as they are; a later run just no longer
    // acts on the files.
    state.store(NOTHING);
}

void exit_guard_output_written(const char* output) {
    state.store(NOTHING);
    prepare_written_line(output);
    forget_notice();
    state.store(OUTPUT_WRITTEN);
}

void exit_guard_run() {
    // The run may interrupt other code, which must find its own errno again afterwards.
    int saved_errno = errno;
    put_back_result put_back;
    // The exchange hands the work out once: a second run gets NOTHING, touches no file and keeps
    // the notice of the first.
    switch (state.exchange(NOTHING)) {
    case REMOVE_TEMPORARY:
        notice_due = removed_guarded_file() ? LEFT_AS_IT_WAS : LEFT_WITH_FILE;
        break;
    case RESTORE_IN_PLACE:
        output_stream_halt(); // no write of the records lands after the old content
        put_back = put_back_old_content(target, copy, copy_size);
        // Another program waiting in its open of the output gets it now.
        host_give_up_lease(target);
        switch (put_back) {
        case put_back_result::whole:
            // The copy is removed only in this case, with the old content flushed. After the other
            // three results it stays, and the notice names it.
            notice_due = removed_guarded_file() ? LEFT_AS_IT_WAS : LEFT_WITH_FILE;
            break;
        case put_back_result::not_flushed: notice_due = PUT_BACK_NOT_FLUSHED; break;
        case put_back_result::untouched:
            // No byte was put back, so the output still holds what the conversion wrote: all of it
            // if the flag is set, otherwise perhaps a part.
            notice_due = new_content_complete ? NEW_CONTENT_NOT_FLUSHED : OLD_CONTENT_IN_COPY;
            break;
        case put_back_result::partial: notice_due = OLD_CONTENT_IN_COPY; break;
        }
        break;
    case OUTPUT_WRITTEN: notice_due = WRITTEN; break;
    default: break;
    }
    // The two other lines were made when the guard was armed; these need the file's path, looked
    // up now.
    if (notice_due != NO_NOTICE && notice_due != LEFT_AS_IT_WAS && notice_due != WRITTEN)
        prepare_lines_naming_the_file();
    errno = saved_errno;
}

void exit_guard_notice() {
    int saved_errno = errno;
    if (notice_due == LEFT_AS_IT_WAS) write_notice_line(STDERR_FILENO, left_line, left_length);
    if (notice_due == LEFT_WITH_FILE)
        write_notice_line(STDERR_FILENO, left_file_line, left_file_length);
    if (notice_due == OLD_CONTENT_IN_COPY) write_notice_line(STDERR_FILENO, copy_line, copy_length);
    if (notice_due == PUT_BACK_NOT_FLUSHED)
        write_notice_line(STDERR_FILENO, not_flushed_line, not_flushed_length);
    if (notice_due == NEW_CONTENT_NOT_FLUSHED)
        write_notice_line(STDERR_FILENO, new_content_line, new_content_length);
    if (notice_due == WRITTEN) write_notice_line(STDERR_FILENO, written_line, written_length);
    // A second call then writes nothing.
    notice_due = NO_NOTICE;
    errno = saved_errno;
}

bool flush_to_disk(int fd) {
    while (fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

void describe_folder_entry(int folder_fd, const char* name, char* path, size_t size) {
    // Gives 0 when the folder's path is not known; path then holds the name alone. size must be at
    // least 1 for the terminator.
    size_t at = host_folder_path(folder_fd, path, size);
    path[at] = 0;
    // "/tmp" and "a.txt" give "/tmp/a.txt", while the root "/" gets no second slash.
    if (at > 0 && at + 1 < size && path[at - 1] != '/') path[at++] = '/';
    path[at] = 0;
    path[append_text(path, at, size, name)] = 0;
}

put_back_result put_back_old_content(int target_fd, int copy_fd, off_t old_size) {
    bool wrote_any = false;
    if (!copy_file_content(copy_fd, target_fd, old_size, &wrote_any))
        return wrote_any ? put_back_result::partial : put_back_result::untouched;
    // Cut only after the copy: with 150 new bytes over an old 100, the first 100 are overwritten
    // and the last 50 go here. An old size of 0 copies nothing and just empties the file.
    while (ftruncate(target_fd, old_size) != 0)
        if (errno != EINTR) return put_back_result::partial;
    return flush_to_disk(target_fd) ? put_back_result::whole : put_back_result::not_flushed;
}
