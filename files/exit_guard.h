// The files a conversion may leave half written. While one is under way the
// guard knows them, so that every way out of the program, signals included,
// leaves the output as it was: the temporary file of a replacement by rename
// is removed; an output being written in place gets its old content back from
// the copy the output replacement made of it (beside the output, or in
// $TMPDIR when its folder takes no new file). The guard makes no copy: it
// only removes and puts back. After the terminal was given back, one line on
// standard error says so, naming the output.
//
// Files are named by their folder's descriptor and their name in it, so that
// a folder renamed meanwhile still loses the file. The caller arms the guard
// with the ending signals blocked from before the file exists, and removes
// the file before it disarms the guard, so no moment leaves one unguarded.
#pragma once

#include <sys/types.h>

// Arms the guard to remove the file name in folder_fd at an abnormal end: a
// temporary file to be renamed over output, or a copy of output's old
// content being made (output is the name the line on standard error gives).
// Names are copied into fixed buffers; folder_fd stays open while the guard
// is armed. A file that cannot be removed is named by its path, found only
// then.
void exit_guard_arm_removal(int folder_fd, const char* name, const char* output);
// Arms the guard for an output written in place: target_fd is the output
// being overwritten, copy_fd holds its old content of old_size bytes, the
// file copy_name in copy_folder_fd. At an abnormal end the old content is
// put back and the copy removed; should that fail, the copy stays and the
// line on standard error names it.
void exit_guard_arm_restore(int target_fd, int copy_fd, off_t old_size, int copy_folder_fd,
                            const char* copy_name, const char* output);
// In place: the output holds the whole new content, not yet flushed. A put-back
// at an abnormal end that fails before its first byte leaves that content.
void exit_guard_new_content_complete();
// Disarms the guard: nothing is left to remove or put back.
void exit_guard_clear();
// Once the output is written: nothing is left to remove or put back, but an
// abnormal end before row 25 has told it says on standard error that the
// output was written. Cleared by exit_guard_clear.
void exit_guard_output_written(const char* output);

// What every way out runs (files_exit_cleanup): removes or restores as
// armed. Async-signal-safe.
void exit_guard_run();
// The line on standard error, if exit_guard_run found a conversion under way
// (files_exit_notice). Async-signal-safe.
void exit_guard_notice();

// What a put-back of the old content left in the file.
enum class put_back_result {
    whole,       // the old content, on disk
    not_flushed, // the old content, but its flush failed
    untouched,   // it failed before its first byte: the file is as it was before it
    partial,     // it failed part way: the file holds neither
};
// Puts old_size bytes from copy_fd back into target_fd from its start and
// cuts it to that length. Async-signal-safe: the conversion's own failure
// path and the guard both use it.
put_back_result put_back_old_content(int target_fd, int copy_fd, off_t old_size);
// fsync, again after an interruption. Async-signal-safe.
bool flush_to_disk(int fd);
// The path of the entry name in folder_fd, into path: the folder's path as
// it is now where the system can say (renamed meanwhile, it shows the new
// name), else the path it was opened by, and the name. Async-signal-safe.
void describe_folder_entry(int folder_fd, const char* name, char* path, size_t size);
