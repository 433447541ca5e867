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
// The check opens the output's folder once and every later step works from
// that descriptor, so a folder renamed or replaced meanwhile neither gets a
// stray file nor loses track of one. In a sticky world-writable folder (/tmp)
// another user's link is not followed and another user's file is not written
// into, as the kernel's protected_symlinks and protected_regular rules have
// it, whatever the machine's settings. Just before the output is replaced, or
// first changed in place, it is compared with what the check saw; if another
// program saved, replaced or created it meanwhile, it is left alone.
//
// The check fills one plan; the commit reads it.
#include "files/output_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "files/document_input.h"
#include "files/exit_guard.h"
#include "files/file_copy.h"
#include "files/host_calls.h"
#include "files/output_stream.h"
#include "files/path_walk.h"

namespace {

constexpr int NAME_ATTEMPTS = 100;
constexpr char PROGRAM_FILE_PREFIX[] = ".varnett-";
constexpr int PROGRAM_FILE_RANDOM = 6;

// Extended attributes of a replaced file, copied name by name.
constexpr size_t XATTR_LIST_SIZE = 64 * 1024;
constexpr size_t XATTR_VALUE_SIZE = 64 * 1024;

// A file of the program's own: its folder and its name there.
struct program_file {
    int folder_fd = -1;
    char name[NAME_MAX + 1];
};

struct output_plan {
    // What the check found.
    char named_path[PATH_MAX]; // the output as typed, as a host path
    int folder_fd = -1;        // the output's folder: readable, else as a path only
    char leaf[NAME_MAX + 1];   // the output's name in that folder
    bool exists;
    bool folder_writable;
    bool in_place;
    struct stat folder_stat;
    struct stat old_stat; // the existing output as the check saw it
    mode_t mode;          // the mode the output ends with

    // The commit's files.
    int out_fd = -1;  // the temporary file, or the output itself when in place
    int copy_fd = -1; // the copy of the old content, in place
    int spare_fd = -1;
    int watch_fd = -1;      // in place: tells of another program's writes to the output
    program_file temp_file; // the temporary file renamed over the output
    program_file old_copy;  // the copy of the old content, in place
    off_t old_size;
    off_t bytes_written; // bytes handed to the output's stream
    bool stream_open;
    bool identity_checked;  // in place: compared with the check before its first change
    bool changed_meanwhile; // another program changed the output since the check
    bool output_touched;    // in place: bytes of the output were changed
    bool identity_unknown;  // the output could not be looked at again: an error
    bool lease_held;        // in place: a write lease on the output, see output_still_ours
    bool lease_possible;    // ... which the kernel gives this runner on this file
    bool new_complete;      // in place: the file holds the whole new content
    bool new_flushed;       // ... on disk

    // A file of the program's own that could not be removed, as row 25 names it.
    char left_behind[PATH_MAX];
};

output_plan plan;

// Scratch space of the attribute copy.
char old_names[XATTR_LIST_SIZE];
char new_names[XATTR_LIST_SIZE];
char attribute_value[XATTR_VALUE_SIZE];

// Closes and forgets the descriptor; false when the close failed.
bool close_fd(int* fd) {
    bool closed = true;
    if (*fd >= 0) closed = close(*fd) == 0 || errno == EINTR;
    *fd = -1;
    return closed;
}

// Signals wait while a step that must not be cut in two runs: a program file
// coming into being with its guard, a rename with the disarming of the guard,
// a removal with the disarming, so that no moment leaves a file unguarded and
// a signal's notice never says "left as it was" about a replaced output.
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

// A file that stays is named by its path, looked up only then.
void note_left_behind(const program_file& file) {
    describe_folder_entry(file.folder_fd, file.name, plan.left_behind, sizeof plan.left_behind);
}

// --- The output's folder --------------------------------------------------------------

// The folder is flushed through its descriptor, which must be open for
// reading for that; one that cannot be read stays open as a path only.
void open_folder_for_flushing(int* folder_fd) {
    int readable = openat(*folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return;
    close_fd(folder_fd);
    *folder_fd = readable;
}

// --- The check ----------------------------------------------------------------------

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

// Another user's file in a sticky world-writable folder is not written into,
// not even by root (the kernel's protected_regular rule).
bool protected_file(const struct stat& file, const struct stat& folder) {
    return sticky_world_writable(folder) && file.st_uid != geteuid() &&
           file.st_uid != folder.st_uid;
}

void release_plan() {
    close_fd(&plan.folder_fd);
    close_fd(&plan.spare_fd);
    close_fd(&plan.watch_fd);
}

files_outcome check_existing_output(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return files_outcome::output_cant_open;
    const struct stat& input = input_document_identity();
    if (st.st_dev == input.st_dev && st.st_ino == input.st_ino)
        return files_outcome::output_is_input;
    if (protected_file(st, plan.folder_stat)) return files_outcome::output_cant_open;
    // A file without any write bit stays read-only, even for root.
    if ((st.st_mode & 0222) == 0 || faccessat(plan.folder_fd, plan.leaf, W_OK, 0) != 0)
        return files_outcome::output_cant_open;
    plan.exists = true;
    plan.old_stat = st;
    plan.mode = st.st_mode & 07777;
    return files_outcome::done;
}

files_outcome check_output(const uint8_t* name) {
    release_plan();
    plan.left_behind[0] = 0;
    if (!walk_form_name(name, &plan.folder_fd, plan.leaf, sizeof plan.leaf, plan.named_path,
                        sizeof plan.named_path))
        return files_outcome::output_cant_open;
    open_folder_for_flushing(&plan.folder_fd);
    host_remember_folder_of(plan.folder_fd, plan.named_path);
    if (fstat(plan.folder_fd, &plan.folder_stat) != 0 || !S_ISDIR(plan.folder_stat.st_mode))
        return files_outcome::output_cant_open;
    struct stat st;
    if (fstatat(plan.folder_fd, plan.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        files_outcome outcome = check_existing_output(st);
        if (outcome != files_outcome::done) return outcome;
    } else {
        if (errno != ENOENT) return files_outcome::output_cant_open;
        plan.exists = false;
        plan.mode = new_file_mode();
    }
    plan.folder_writable = faccessat(plan.folder_fd, ".", W_OK | X_OK, 0) == 0;
    if (!plan.exists) {
        plan.in_place = false;
        return plan.folder_writable ? files_outcome::done : files_outcome::output_cant_open;
    }
    plan.in_place =
        !plan.folder_writable || st.st_nlink > 1 || sticky_folder_keeps(st, plan.folder_stat);
    // Written in place, the old content must be read for its copy.
    if (plan.in_place && faccessat(plan.folder_fd, plan.leaf, R_OK, 0) != 0)
        return files_outcome::output_cant_open;
    return files_outcome::done;
}

// --- The output's identity, checked again ----------------------------------------

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a second look at the output's name found. A look that failed says
// nothing about the file: it is an error, not a change.
enum class identity { as_checked, changed, unknown };

// Whether the output's name still holds what the check saw: nothing, or the
// same file, with no change to its content, links or attributes since (any
// of these moves its change time).
identity output_identity() {
    struct stat now;
    if (fstatat(plan.folder_fd, plan.leaf, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return identity::unknown;
        return plan.exists ? identity::changed : identity::as_checked;
    }
    const struct stat& then = plan.old_stat;
    return plan.exists && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                   now.st_nlink == then.st_nlink &&
                   same_time(host_change_time(now), host_change_time(then))
               ? identity::as_checked
               : identity::changed;
}

// The file a rename swapped out of the output's name is the one the check
// saw, with the same links, size and content time (the rename itself moved
// its change time).
bool swapped_out_as_checked(const struct stat& out) {
    const struct stat& then = plan.old_stat;
    return out.st_dev == then.st_dev && out.st_ino == then.st_ino &&
           out.st_nlink == then.st_nlink && out.st_size == then.st_size &&
           same_time(host_content_time(out), host_content_time(then));
}

// In place, once the records are written: the name still leads to the file
// written, with the links the check saw, and the file has the length of
// the new content. Another program's save by rename leaves the conversion in
// the old file, which only the other links still reach.
identity in_place_identity() {
    struct stat named, written;
    if (fstatat(plan.folder_fd, plan.leaf, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? identity::changed : identity::unknown;
    if (fstat(plan.out_fd, &written) != 0) return identity::unknown;
    return named.st_dev == written.st_dev && named.st_ino == written.st_ino &&
                   named.st_nlink == plan.old_stat.st_nlink && written.st_size == plan.bytes_written
               ? identity::as_checked
               : identity::changed;
}

// --- The write lease of an output written in place -------------------------------------

// A write lease on the output: the kernel holds another program's open of
// the file (for reading or writing) until the lease is given up, and says
// so (host_lease_state). The break is looked for at every piece of records
// and while the document is waited for. Where the system has no leases, the
// identity checks before the first change and at the end tell of another
// program's save.
void take_lease() {
    signals_held hold;
    plan.lease_held = host_take_write_lease(plan.out_fd);
    // Another open of the file keeps the lease for later; anything else
    // (not the file's owner, a file system or system without leases) for good.
    if (!plan.lease_held && errno != EAGAIN) plan.lease_possible = false;
}

void give_up_lease() {
    if (plan.lease_held) host_give_up_lease(plan.out_fd);
    plan.lease_held = false;
}

// The lease goes before the descriptor: a close that reports a failure may
// leave the file open, and another program waiting in its open would wait
// until the kernel broke the lease itself (45 seconds by default).
void close_in_place_output() {
    give_up_lease();
    close_fd(&plan.out_fd);
}

// While the lease is not held (a reader has the file open), a writer that
// opened it and closed it again is told by the file's watch.
void watch_output() {
    plan.watch_fd = host_watch_writes(plan.out_fd);
}

bool written_by_another() {
    return host_written_by_another(plan.watch_fd);
}

// A reader breaks the lease down to a read lease: it is let in (the lease
// goes, to be taken again once the file is ours alone). A writer breaks it
// to nothing and waits in its open: the conversion stops and the old content
// goes back before the writer gets the file.
bool writer_came() {
    if (written_by_another()) return true;
    if (!plan.lease_held) {
        if (plan.lease_possible) take_lease();
        return false;
    }
    host_lease lease = host_lease_state(plan.out_fd);
    if (lease == host_lease::held) return false;
    if (lease == host_lease::shared) {
        give_up_lease();
        return false;
    }
    return true;
}

// --- The temporary file's identity ---------------------------------------------------

// The names in a list from listxattr, one after another.
bool list_has(const char* list, ssize_t length, const char* name) {
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(list + at)) + 1)
        if (std::strcmp(list + at, name) == 0) return true;
    return false;
}

// The attributes are read from the old file itself, opened as a path
// without following a link, so nothing but that file is read.
bool copy_attributes_from(int old_file) {
    ssize_t old_length = host_list_attributes(old_file, old_names, sizeof old_names);
    if (old_length < 0) {
        if (errno != ENOTSUP) return false;
        old_length = 0;
    }
    for (ssize_t at = 0; at < old_length;
         at += static_cast<ssize_t>(std::strlen(old_names + at)) + 1) {
        const char* name = old_names + at;
        ssize_t size = host_get_attribute(old_file, name, attribute_value, sizeof attribute_value);
        if (size < 0 ||
            host_set_attribute(plan.out_fd, name, attribute_value, static_cast<size_t>(size)) != 0)
            return false;
    }
    ssize_t new_length = host_list_attributes_of_open(plan.out_fd, new_names, sizeof new_names);
    if (new_length < 0) return errno == ENOTSUP && old_length == 0;
    for (ssize_t at = 0; at < new_length;
         at += static_cast<ssize_t>(std::strlen(new_names + at)) + 1)
        if (!list_has(old_names, old_length, new_names + at) &&
            host_remove_attribute(plan.out_fd, new_names + at) != 0)
            return false;
    return true;
}

// The temporary file takes every extended attribute of the old file (ACLs
// included) and loses any it got from its folder that the old one lacks.
bool copy_attributes() {
    int old_file = host_open_to_look_at(plan.folder_fd, plan.leaf);
    struct stat st;
    bool copied = old_file >= 0 && fstat(old_file, &st) == 0 && st.st_ino == plan.old_stat.st_ino &&
                  st.st_dev == plan.old_stat.st_dev && copy_attributes_from(old_file);
    close_fd(&old_file);
    return copied;
}

// The replaced file's owner, group, attributes and mode, in that order: a
// change of owner clears the set-id bits, and the mode also sets an ACL's mask.
bool keep_identity() {
    if (!plan.exists) return fchmod(plan.out_fd, plan.mode) == 0;
    if (fchown(plan.out_fd, plan.old_stat.st_uid, plan.old_stat.st_gid) != 0) return false;
    if (!copy_attributes()) return false;
    return fchmod(plan.out_fd, plan.mode) == 0;
}

// --- The program's own files -----------------------------------------------------------

// Six letters or digits after the prefix, drawn from the kernel's random
// source (or the clock, where it has none).
void choose_name(char* name) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[PROGRAM_FILE_RANDOM];
    if (!host_random_bytes(random, sizeof random)) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix =
            static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
        for (unsigned char& byte : random) {
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
            byte = static_cast<unsigned char>(mix >> 33);
        }
    }
    std::memcpy(name, PROGRAM_FILE_PREFIX, sizeof PROGRAM_FILE_PREFIX - 1);
    size_t at = sizeof PROGRAM_FILE_PREFIX - 1;
    for (unsigned char byte : random) name[at++] = LETTERS[byte % (sizeof LETTERS - 1)];
    name[at] = 0;
}

// Creates an empty file of the program's own in folder_fd, guarded from the
// moment it exists: the ending signals wait while it comes into being and
// the guard learns its name.
int create_program_file(int folder_fd, program_file* file) {
    file->folder_fd = folder_fd;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        choose_name(file->name);
        signals_held hold;
        int fd =
            openat(folder_fd, file->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            exit_guard_arm_removal(folder_fd, file->name, plan.named_path);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

// Removes the program's file and disarms the guard in one step; a file that
// stays is named on row 25. Once the output is written, the guard keeps
// only the notice that says so.
void remove_program_file(const program_file& file, bool output_written = false) {
    bool removed;
    {
        signals_held hold;
        removed = unlinkat(file.folder_fd, file.name, 0) == 0 || errno == ENOENT;
        if (output_written)
            exit_guard_output_written(plan.named_path);
        else
            exit_guard_clear();
    }
    if (!removed) note_left_behind(file);
}

void drop_program_file(int* fd, const program_file& file) {
    close_fd(fd);
    remove_program_file(file);
}

// --- Opening the file the records go into ---------------------------------------------

// The new content goes into a file of its own in the output's folder, so the
// rename that puts it in place cannot cross file systems. A file that cannot
// take the old one's identity is written in place instead.
files_outcome create_temp_file() {
    plan.out_fd = create_program_file(plan.folder_fd, &plan.temp_file);
    if (plan.out_fd < 0) return files_outcome::output_cant_open;
    if (keep_identity()) return files_outcome::done;
    drop_program_file(&plan.out_fd, plan.temp_file);
    if (!plan.exists || faccessat(plan.folder_fd, plan.leaf, R_OK, 0) != 0)
        return files_outcome::output_cant_open;
    plan.in_place = true;
    return files_outcome::done;
}

files_outcome open_in_place() {
    plan.out_fd = openat(plan.folder_fd, plan.leaf, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat now;
    if (plan.out_fd < 0 || fstat(plan.out_fd, &now) != 0 || now.st_dev != plan.old_stat.st_dev ||
        now.st_ino != plan.old_stat.st_ino) {
        close_fd(&plan.out_fd);
        return files_outcome::output_cant_open;
    }
    plan.old_size = now.st_size;
    return files_outcome::done;
}

bool flush_folder(int folder_fd) {
    while (fsync(folder_fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Where the copy of the old content goes when it cannot go beside the output.
int open_spare_folder() {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !folder[0]) folder = "/tmp";
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    host_remember_folder(fd, folder);
    return fd;
}

// The copy of the old content into the copy file just created, on disk with
// its name. False with errno saying why.
bool fill_copy() {
    bool wrote_any = false;
    return copy_file_content(plan.out_fd, plan.copy_fd, plan.old_size, &wrote_any) &&
           flush_to_disk(plan.copy_fd) && flush_folder(plan.old_copy.folder_fd);
}

bool no_room(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// A complete copy of the old content, on disk with its name, before the
// output is touched: beside it, else in the spare folder, also when there
// is no room for it beside the output. The guard removes a copy cut short.
bool keep_old_content() {
    plan.copy_fd = -1;
    if (plan.folder_writable) {
        plan.copy_fd = create_program_file(plan.folder_fd, &plan.old_copy);
        if (plan.copy_fd >= 0) {
            if (fill_copy()) return true;
            int error = errno;
            drop_program_file(&plan.copy_fd, plan.old_copy);
            if (!no_room(error) || plan.left_behind[0]) return false;
        }
    }
    plan.spare_fd = open_spare_folder();
    if (plan.spare_fd < 0) return false;
    plan.copy_fd = create_program_file(plan.spare_fd, &plan.old_copy);
    return plan.copy_fd >= 0 && fill_copy();
}

// In place, the output is compared with what the check saw once, just before
// its first change; from then on the lease tells of another program's open.
// A file changed meanwhile is not written.
bool in_place_output_unchanged() {
    if (plan.changed_meanwhile || plan.identity_unknown) return false;
    if (writer_came()) {
        plan.changed_meanwhile = true;
        return false;
    }
    if (plan.identity_checked) return true;
    identity now = output_identity();
    if (now != identity::as_checked) {
        plan.changed_meanwhile = now == identity::changed;
        plan.identity_unknown = now == identity::unknown;
        return false;
    }
    plan.identity_checked = true;
    return true;
}

// The output's last step before it counts as written: its bytes on disk.
bool flush_output_file() {
    return flush_to_disk(plan.out_fd);
}

// --- The commit -------------------------------------------------------------------------

enum class rename_result {
    renamed,
    // renamed, but a file stays under the new file's name: the one swapped
    // out, not the one checked, that could not be swapped back, or the new
    // file itself where its old name could not be removed
    renamed_other_kept,
    changed,
    failed,
};

// The new file takes the output's name; a name that was free at the check
// must still be free, so that a file created meanwhile is never replaced.
rename_result rename_to_new_name() {
    const program_file& temp = plan.temp_file;
    int renamed = host_rename_no_replace(plan.folder_fd, temp.name, plan.leaf);
    if (renamed == 0) return rename_result::renamed;
    if (renamed > 0) return rename_result::renamed_other_kept; // the new file keeps both names
    if (errno == EEXIST) return rename_result::changed;
    if (errno != EINVAL && errno != ENOSYS) return rename_result::failed;
    return renameat(plan.folder_fd, temp.name, plan.folder_fd, plan.leaf) == 0
               ? rename_result::renamed
               : rename_result::failed;
}

// An existing output is exchanged with the new file, so that whatever stood
// under the name comes out under the new file's name and is looked at: a
// file another program saved between the last look and the rename is swapped
// back. The old file then goes. Where the file system or the system cannot
// exchange, a plain rename, right after the last look at the name.
rename_result exchange_with_output() {
    const program_file& temp = plan.temp_file;
    int folder = plan.folder_fd;
    if (host_rename_exchange(folder, temp.name, plan.leaf) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return rename_result::failed;
        return renameat(folder, temp.name, folder, plan.leaf) == 0 ? rename_result::renamed
                                                                   : rename_result::failed;
    }
    struct stat out;
    bool looked = fstatat(folder, temp.name, &out, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && swapped_out_as_checked(out)) return rename_result::renamed;
    if (host_rename_exchange(folder, temp.name, plan.leaf) != 0)
        return rename_result::renamed_other_kept;
    return looked ? rename_result::changed : rename_result::failed;
}

// Puts the new file in place, or removes it and leaves the old output as it
// was. The new file is on disk before its rename, and the rename before the
// conversion counts as done. The folder is flushed after the rename; where
// that fails the new file still stands complete under its name.
files_outcome finish_by_rename(files_outcome outcome) {
    // A write by someone other than root clears the set-id bits: set again.
    if (outcome == files_outcome::done &&
        (fchmod(plan.out_fd, plan.mode) != 0 || !flush_output_file()))
        outcome = files_outcome::write_error;
    if (!close_fd(&plan.out_fd) && outcome == files_outcome::done)
        outcome = files_outcome::write_error;
    if (outcome == files_outcome::done) {
        rename_result result = rename_result::failed;
        bool old_file_removed = true;
        {
            signals_held hold;
            identity now = output_identity();
            if (now == identity::changed)
                result = rename_result::changed;
            else if (now == identity::as_checked)
                result = plan.exists ? exchange_with_output() : rename_to_new_name();
            // An exchange left the old file under the new file's name; one
            // that is not the file checked stays there, and row 25 names it.
            if (result == rename_result::renamed && plan.exists)
                old_file_removed =
                    unlinkat(plan.folder_fd, plan.temp_file.name, 0) == 0 || errno == ENOENT;
            if (result == rename_result::renamed_other_kept) old_file_removed = false;
            if (result == rename_result::renamed || result == rename_result::renamed_other_kept)
                exit_guard_output_written(plan.named_path);
        }
        if (result == rename_result::renamed || result == rename_result::renamed_other_kept) {
            if (!old_file_removed) note_left_behind(plan.temp_file);
            flush_folder(plan.folder_fd);
            return outcome;
        }
        outcome = result == rename_result::changed ? files_outcome::output_changed
                                                   : files_outcome::write_error;
    }
    remove_program_file(plan.temp_file);
    return outcome;
}

files_outcome restored_outcome(files_outcome outcome) {
    if (outcome == files_outcome::read_error) return files_outcome::read_error_restored;
    if (outcome == files_outcome::write_error) return files_outcome::write_error_restored;
    return outcome;
}

// In place, the records all written: the file cut to the new length and
// flushed, then looked at once more. Another program's open (the lease) or
// save by rename, found at any step, keeps the conversion from counting.
files_outcome complete_in_place(files_outcome outcome) {
    if (outcome == files_outcome::done && !in_place_output_unchanged())
        outcome =
            plan.identity_unknown ? files_outcome::write_error : files_outcome::output_changed;
    if (outcome != files_outcome::done) return outcome;
    if (ftruncate(plan.out_fd, plan.bytes_written) != 0) return files_outcome::write_error;
    plan.output_touched = true;
    plan.new_complete = true;
    exit_guard_new_content_complete();
    if (!flush_output_file()) return files_outcome::write_error;
    plan.new_flushed = true;
    if (writer_came()) return files_outcome::output_changed;
    switch (in_place_identity()) {
    case identity::as_checked: return files_outcome::done;
    case identity::changed: return files_outcome::output_changed;
    case identity::unknown: return files_outcome::write_error;
    }
    return files_outcome::write_error;
}

// The old content could not be put back on disk: the guard would only try
// the same again at the end, so it lets go, and the copy stays for the user.
files_outcome keep_the_copy(files_outcome outcome) {
    {
        signals_held hold;
        exit_guard_clear();
    }
    close_in_place_output();
    close_fd(&plan.copy_fd);
    note_left_behind(plan.old_copy);
    return outcome;
}

// What the file holds after a put-back that did not end on disk.
files_outcome after_failed_put_back(put_back_result result) {
    if (result == put_back_result::not_flushed)
        return keep_the_copy(files_outcome::restored_not_flushed);
    if (result == put_back_result::untouched && plan.new_complete)
        return keep_the_copy(plan.new_flushed ? files_outcome::done
                                              : files_outcome::new_not_flushed);
    return keep_the_copy(files_outcome::restore_failed);
}

// The output holds the whole new content on disk, or gets its old content
// back from the copy; only then does the copy go. An output none of whose
// bytes were changed needs nothing put back. Another program waiting in its
// open gets the file once it is closed, with the old content back.
files_outcome finish_in_place(files_outcome outcome) {
    outcome = complete_in_place(outcome);
    if (outcome != files_outcome::done && plan.output_touched) {
        put_back_result result = put_back_old_content(plan.out_fd, plan.copy_fd, plan.old_size);
        if (result != put_back_result::whole) return after_failed_put_back(result);
    }
    // The guard would put the old content back from the copy's descriptor
    // up to the moment it is disarmed: the descriptors go only after that.
    remove_program_file(plan.old_copy, outcome == files_outcome::done);
    close_fd(&plan.copy_fd);
    close_in_place_output();
    return plan.output_touched ? restored_outcome(outcome) : outcome;
}

} // namespace

files_outcome prepare_output(const uint8_t* name) {
    plan.bytes_written = 0;
    plan.stream_open = false;
    plan.identity_checked = false;
    plan.changed_meanwhile = false;
    plan.output_touched = false;
    plan.identity_unknown = false;
    plan.lease_held = false;
    plan.lease_possible = false;
    plan.new_complete = false;
    plan.new_flushed = false;
    exit_guard_clear();
    files_outcome outcome = check_output(name);
    if (outcome == files_outcome::done && !plan.in_place) outcome = create_temp_file();
    if (outcome == files_outcome::done && plan.in_place) outcome = open_in_place();
    if (outcome != files_outcome::done) release_plan();
    return outcome;
}

bool output_in_place() {
    return plan.in_place;
}

// The output is the file itself; a copy of its old content is made with the
// box already up (it takes a while for a large file).
files_outcome start_in_place() {
    if (!keep_old_content()) {
        if (plan.copy_fd >= 0) drop_program_file(&plan.copy_fd, plan.old_copy);
        // A copy cut short by another program's save is no failure of the copy.
        bool changed = writer_came() || output_identity() == identity::changed;
        close_in_place_output();
        release_plan();
        return changed ? files_outcome::output_changed : files_outcome::copy_failed;
    }
    exit_guard_arm_restore(plan.out_fd, plan.copy_fd, plan.old_size, plan.old_copy.folder_fd,
                           plan.old_copy.name, plan.named_path);
    // The lease is taken at the first look for another program's open: while
    // the copy is made, a reader is not held up.
    plan.lease_possible = true;
    watch_output();
    return files_outcome::done;
}

// Every byte of the output goes through here, on to the output's stream,
// which writes it at its place in the file.
bool write_output_records(const uint8_t* bytes, size_t size) {
    if (plan.in_place && !in_place_output_unchanged()) return false;
    if (!plan.stream_open) {
        output_stream_open(plan.out_fd);
        plan.stream_open = true;
    }
    if (!output_stream_put(bytes, size)) return false;
    plan.bytes_written += static_cast<off_t>(size);
    return true;
}

namespace {

// The stream's last writes: all of them for a conversion that went well,
// none after the one under way for one that failed, so that nothing lands
// in the file after this, whatever comes next.
files_outcome end_output_records(files_outcome outcome) {
    if (!plan.stream_open) return outcome;
    plan.stream_open = false;
    if (outcome == files_outcome::done) {
        if (!output_stream_close()) outcome = files_outcome::write_error;
    } else {
        output_stream_abandon();
    }
    if (output_stream_written() > 0) plan.output_touched = true;
    return outcome;
}

} // namespace

files_outcome finish_output(files_outcome outcome) {
    outcome = end_output_records(outcome);
    if (plan.changed_meanwhile) outcome = files_outcome::output_changed;
    outcome = plan.in_place ? finish_in_place(outcome) : finish_by_rename(outcome);
    release_plan();
    return outcome;
}

bool output_still_ours() {
    if (!plan.in_place || plan.out_fd < 0 || plan.changed_meanwhile) return !plan.changed_meanwhile;
    if (writer_came()) plan.changed_meanwhile = true;
    return !plan.changed_meanwhile;
}

const char* left_behind_path() {
    return plan.left_behind;
}

void conversion_reported() {
    signals_held hold;
    exit_guard_clear();
}
