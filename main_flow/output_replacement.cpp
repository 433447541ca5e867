// The output replacement. An output is replaced in one of two ways, and at
// every moment one complete version of it is on disk:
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
//
// The check fills one plan; the commit reads it.
#include "main_flow/output_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main_flow/document_input.h"
#include "main_flow/exit_guard.h"
#include "main_flow/file_names.h"

namespace {

constexpr int MAX_LINK_HOPS = 40;

// Extended attributes of a replaced file, copied name by name.
constexpr size_t XATTR_LIST_SIZE = 64 * 1024;
constexpr size_t XATTR_VALUE_SIZE = 64 * 1024;

struct output_plan {
    // What the check found.
    char named_path[PATH_MAX];  // the output as typed, as a host path
    char target_path[PATH_MAX]; // the output with its symbolic links followed
    char folder_path[PATH_MAX]; // the folder that holds the target
    bool exists;
    bool folder_writable;
    bool in_place;
    struct stat old_stat; // the existing output as the check saw it
    mode_t mode;          // the mode the output ends with

    // The commit's files.
    int out_fd = -1;  // the temporary file, or the output itself when in place
    int copy_fd = -1; // the copy of the old content, in place
    off_t old_size;
    off_t bytes_written;
    char temp_file_path[PATH_MAX]; // the temporary file renamed over the output
    char old_copy_path[PATH_MAX];  // the copy of the old content, in place
};

output_plan plan;

// Scratch space of the check and of the attribute copy.
char link_text[PATH_MAX];
char old_names[XATTR_LIST_SIZE];
char new_names[XATTR_LIST_SIZE];
char attribute_value[XATTR_VALUE_SIZE];

bool copy_path_checked(char* to, const char* from) {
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

// --- The check ----------------------------------------------------------------------

// Follows the output name through its symbolic links, so that the file the
// link points to is the one replaced and the link itself stays.
bool follow_links() {
    char* target = plan.target_path;
    if (!copy_path_checked(target, plan.named_path)) return false;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        ssize_t length = readlink(target, link_text, sizeof link_text - 1);
        if (length < 0) return false;
        link_text[length] = 0;
        if (link_text[0] == '/') {
            if (!copy_path_checked(target, link_text)) return false;
            continue;
        }
        // A relative link is read from the folder that holds the link.
        char* slash = std::strrchr(target, '/');
        size_t keep = slash ? static_cast<size_t>(slash - target) + 1 : 0;
        if (keep + static_cast<size_t>(length) >= PATH_MAX) return false;
        std::memcpy(target + keep, link_text, static_cast<size_t>(length) + 1);
    }
    return false;
}

void find_folder() {
    const char* target = plan.target_path;
    const char* slash = std::strrchr(target, '/');
    if (!slash) {
        std::memcpy(plan.folder_path, ".", 2);
        return;
    }
    size_t length = slash == target ? 1 : static_cast<size_t>(slash - target);
    std::memcpy(plan.folder_path, target, length);
    plan.folder_path[length] = 0;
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

convert_outcome check_output() {
    if (!host_path_for(out_name, plan.named_path, sizeof plan.named_path) || !follow_links())
        return convert_outcome::output_cant_open;
    const struct stat& input = input_document_identity();
    struct stat st;
    if (stat(plan.target_path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) return convert_outcome::output_cant_open;
        if (st.st_dev == input.st_dev && st.st_ino == input.st_ino)
            return convert_outcome::output_is_input;
        // A file without any write bit stays read-only, even for root.
        if ((st.st_mode & 0222) == 0 || access(plan.target_path, W_OK) != 0)
            return convert_outcome::output_cant_open;
        plan.exists = true;
        plan.old_stat = st;
        plan.mode = st.st_mode & 07777;
    } else {
        if (errno != ENOENT) return convert_outcome::output_cant_open;
        plan.exists = false;
        plan.mode = new_file_mode();
    }
    find_folder();
    struct stat folder;
    if (stat(plan.folder_path, &folder) != 0 || !S_ISDIR(folder.st_mode))
        return convert_outcome::output_cant_open;
    plan.folder_writable = access(plan.folder_path, W_OK | X_OK) == 0;
    if (!plan.exists) {
        plan.in_place = false;
        return plan.folder_writable ? convert_outcome::done : convert_outcome::output_cant_open;
    }
    plan.in_place = !plan.folder_writable || st.st_nlink > 1 || sticky_folder_keeps(st, folder);
    // Written in place, the old content must be read for its copy.
    if (plan.in_place && access(plan.target_path, R_OK) != 0)
        return convert_outcome::output_cant_open;
    return convert_outcome::done;
}

// --- The temporary file's identity ---------------------------------------------------

// The names in a list from listxattr, one after another.
bool list_has(const char* list, ssize_t length, const char* name) {
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(list + at)) + 1)
        if (std::strcmp(list + at, name) == 0) return true;
    return false;
}

// The temporary file takes every extended attribute of the old file (ACLs
// included) and loses any it got from its folder that the old one lacks.
bool copy_attributes() {
    const char* target = plan.target_path;
    ssize_t old_length = listxattr(target, old_names, sizeof old_names);
    if (old_length < 0) {
        if (errno != ENOTSUP) return false;
        old_length = 0;
    }
    for (ssize_t at = 0; at < old_length;
         at += static_cast<ssize_t>(std::strlen(old_names + at)) + 1) {
        const char* name = old_names + at;
        ssize_t size = getxattr(target, name, attribute_value, sizeof attribute_value);
        if (size < 0 ||
            fsetxattr(plan.out_fd, name, attribute_value, static_cast<size_t>(size), 0) != 0)
            return false;
    }
    ssize_t new_length = flistxattr(plan.out_fd, new_names, sizeof new_names);
    if (new_length < 0) return errno == ENOTSUP && old_length == 0;
    for (ssize_t at = 0; at < new_length;
         at += static_cast<ssize_t>(std::strlen(new_names + at)) + 1)
        if (!list_has(old_names, old_length, new_names + at) &&
            fremovexattr(plan.out_fd, new_names + at) != 0)
            return false;
    return true;
}

// The replaced file's owner, group, attributes and mode, in that order: a
// change of owner clears the set-id bits, and the mode also sets an ACL's mask.
bool keep_identity() {
    if (!plan.exists) return fchmod(plan.out_fd, plan.mode) == 0;
    if (fchown(plan.out_fd, plan.old_stat.st_uid, plan.old_stat.st_gid) != 0) return false;
    if (!copy_attributes()) return false;
    return fchmod(plan.out_fd, plan.mode) == 0;
}

// --- Opening the file the records go into ---------------------------------------------

// Creates an empty file of the program's own in folder, its name in path.
int make_program_file(const char* folder, char* path) {
    int length = std::snprintf(path, PATH_MAX, "%s/.varnett-XXXXXX", folder);
    if (length < 0 || length >= PATH_MAX) return -1;
    return mkostemp(path, O_CLOEXEC);
}

void drop_program_file(int* fd, const char* path) {
    close_fd(fd);
    unlink(path);
    exit_guard_clear();
}

// The new content goes into a file of its own in the output's folder, so the
// rename that puts it in place cannot cross file systems. A file that cannot
// take the old one's identity is written in place instead.
convert_outcome create_temp_file() {
    plan.out_fd = make_program_file(plan.folder_path, plan.temp_file_path);
    if (plan.out_fd < 0) return convert_outcome::output_cant_open;
    exit_guard_arm_removal(plan.temp_file_path, plan.named_path);
    if (keep_identity()) return convert_outcome::done;
    drop_program_file(&plan.out_fd, plan.temp_file_path);
    if (!plan.exists || access(plan.target_path, R_OK) != 0)
        return convert_outcome::output_cant_open;
    plan.in_place = true;
    return convert_outcome::done;
}

convert_outcome open_in_place() {
    plan.out_fd = open(plan.target_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (plan.out_fd < 0 || fstat(plan.out_fd, &now) != 0 || now.st_dev != plan.old_stat.st_dev ||
        now.st_ino != plan.old_stat.st_ino) {
        close_fd(&plan.out_fd);
        return convert_outcome::output_cant_open;
    }
    plan.old_size = now.st_size;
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
    const char* folder = plan.folder_path;
    plan.copy_fd = -1;
    if (plan.folder_writable) plan.copy_fd = make_program_file(folder, plan.old_copy_path);
    if (plan.copy_fd < 0) {
        folder = spare_folder();
        plan.copy_fd = make_program_file(folder, plan.old_copy_path);
        if (plan.copy_fd < 0) return false;
    }
    exit_guard_arm_removal(plan.old_copy_path, plan.named_path);
    return copy_file_content(plan.out_fd, plan.copy_fd, plan.old_size) &&
           fsync(plan.copy_fd) == 0 && flush_folder(folder);
}

// --- The commit -------------------------------------------------------------------------

// Puts the new file in place, or removes it and leaves the old output as it
// was. The new file is on disk before its rename, and the rename before the
// conversion counts as done.
convert_outcome finish_by_rename(convert_outcome outcome) {
    // A write by someone other than root clears the set-id bits: set again.
    if (outcome == convert_outcome::done &&
        (fchmod(plan.out_fd, plan.mode) != 0 || fsync(plan.out_fd) != 0))
        outcome = convert_outcome::write_error;
    if (close(plan.out_fd) != 0 && outcome == convert_outcome::done)
        outcome = convert_outcome::write_error;
    plan.out_fd = -1;
    if (outcome == convert_outcome::done) {
        bool renamed = false;
        {
            signals_held hold;
            renamed = rename(plan.temp_file_path, plan.target_path) == 0;
            if (renamed) exit_guard_clear();
        }
        if (!renamed) outcome = convert_outcome::write_error;
        // The new file is complete under its name whatever this says; a
        // folder that cannot be flushed leaves nothing better to do.
        if (renamed) flush_folder(plan.folder_path);
    }
    if (outcome != convert_outcome::done) {
        unlink(plan.temp_file_path);
        exit_guard_clear();
    }
    return outcome;
}

// The output holds the whole new content on disk, or gets its old content
// back from the copy; only then does the copy go.
convert_outcome finish_in_place(convert_outcome outcome) {
    if (outcome == convert_outcome::done &&
        (ftruncate(plan.out_fd, plan.bytes_written) != 0 || fsync(plan.out_fd) != 0))
        outcome = convert_outcome::write_error;
    bool complete = outcome == convert_outcome::done;
    if (!complete) complete = put_back_old_content(plan.out_fd, plan.copy_fd, plan.old_size);
    {
        signals_held hold;
        exit_guard_clear();
    }
    close_fd(&plan.out_fd);
    close_fd(&plan.copy_fd);
    if (!complete) return convert_outcome::restore_failed;
    unlink(plan.old_copy_path);
    if (outcome == convert_outcome::read_error) return convert_outcome::read_error_restored;
    if (outcome == convert_outcome::write_error) return convert_outcome::write_error_restored;
    return outcome;
}

} // namespace

convert_outcome prepare_output() {
    plan.bytes_written = 0;
    convert_outcome outcome = check_output();
    if (outcome == convert_outcome::done && !plan.in_place) outcome = create_temp_file();
    if (outcome == convert_outcome::done && plan.in_place) outcome = open_in_place();
    return outcome;
}

bool output_in_place() {
    return plan.in_place;
}

// The output is the file itself; a copy of its old content is made with the
// box already up (it takes a while for a large file).
convert_outcome start_in_place() {
    if (!keep_old_content()) {
        drop_program_file(&plan.copy_fd, plan.old_copy_path);
        close_fd(&plan.out_fd);
        return convert_outcome::write_error;
    }
    exit_guard_arm_restore(plan.out_fd, plan.copy_fd, plan.old_size, plan.old_copy_path,
                           plan.named_path);
    return convert_outcome::done;
}

bool write_output_records(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(plan.out_fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        plan.bytes_written += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

convert_outcome finish_output(convert_outcome outcome) {
    return plan.in_place ? finish_in_place(outcome) : finish_by_rename(outcome);
}

const char* kept_copy_path() {
    return plan.old_copy_path;
}
