// The host files beneath the conversion, as one layer: the document read,
// the output written and put in place, and the guard that leaves both as
// they were on every way out of the program. The main flow sees only this
// header; each host system has its own implementation of it.
//
// A conversion goes:
//
//   files_open_document(name)          the form's check, kept open
//   files_hold_document(name)          the conversion takes it over
//   files_begin_output(name, progress) every refusal found, the output opened
//   files_output_in_place()            ... if so, the box goes up first, then
//   files_keep_old_content()           a copy of the old content is made
//   files_read_document(...)           } as often as the filter asks
//   files_put_records(...)             }
//   files_commit_output()              the new output in place, or
//   files_abort_output(cause)          the old one left or put back
//   files_close_document()
//   files_left_behind_path()           what row 25 must name, if anything
//   files_conversion_reported()        row 25 has told the outcome
//
// From files_begin_output to files_conversion_reported the guard knows the
// files a conversion may leave half written; files_exit_cleanup and
// files_exit_notice are what every way out runs: the main flow hands them to
// the PC before its first conversion. At every moment one complete version of
// the output is on disk.
//
// Names are as the form holds them: zero-terminated, at most 12 bytes of
// code page 437, "\" and "/" both separating folders, upper-cased as typed.
// Each folder is opened once and the next component looked up in it: its
// exact name first, else one that differs only in the case of ASCII letters;
// a last component that matches nothing is a new file, named as typed.
//
// Nothing here draws or allocates; the layer keeps one conversion's state in
// fixed buffers of its own. Plain functions, called from the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

// What became of a conversion, or why it could not start or finish. Every
// refusal and failure leaves every file as it was, or says where the old
// content is; the main flow turns each into its message on row 25.
enum class files_outcome {
    done,
    input_cant_open,  // the input vanished since the check, or is no document
    output_cant_open, // folder, not writable, not a regular file, missing folder
    output_is_input,  // the same file under another name
    read_error,       // the input failed part way; nothing replaced
    write_error,      // disk full, file size limit; nothing replaced
    // Another program saved, replaced or created the output during the
    // conversion: its file was left as it is.
    output_changed,
    // An output written in place whose conversion failed part way: its old
    // content was put back from the copy.
    read_error_restored,
    write_error_restored,
    // ... or could not be put back: the copy, named by files_left_behind_path(), stays.
    restore_failed,
    // The old content is back in the file, but its flush to disk failed: the
    // copy stays, named by files_left_behind_path().
    restored_not_flushed,
    // The file holds the whole new content, whose flush failed, and the old
    // content could not be put back: it is in the copy that stays.
    new_not_flushed,
    // The copy of the old content that must come first could not be made: the
    // output was not touched.
    copy_failed,
};

// What the layer asks of the conversion above it while it waits. Given to
// files_begin_output and kept until the output is committed or aborted;
// a null member is not called.
struct files_progress {
    // A document that is a named pipe has nothing to read yet: called before
    // each wait, so the conversion can show its count and answer a resize.
    // Returns the longest the wait may last in milliseconds (the next frame
    // due), or a negative number for no limit of its own; the layer also
    // wakes every 100 milliseconds to look for another program's write to
    // the output.
    int (*document_waited_for)();
};

// --- Ahead of the first conversion ---------------------------------------------------

// Starts the output's writer and pages in its buffers while the program waits
// for the user, and runs page_in_more (if not null) to page in the
// conversion's own, so the first conversion goes as fast as the next.
void files_prepare(void (*page_in_more)());
// Returns once what files_prepare started is done: until then the writer may
// be touching the buffers of page_in_more.
void files_await_prepared();

// --- The document --------------------------------------------------------------------

// Opens the document name names, without waiting: only a regular file or a
// named pipe is a document (a folder or a device is not opened at all). In a
// sticky world-writable folder (/tmp) only a link of the runner's own or of
// the folder's owner is followed. False when it cannot be opened. Closes any
// document held before.
bool files_open_document(const uint8_t* name);
// Whether the document held open is the one name names (the name it was
// opened under); opens it afresh when not. False when it cannot be opened.
bool files_hold_document(const uint8_t* name);
void files_close_document();
// The text filter's reader: up to size bytes into buffer; the count, 0 at the
// document's end, -1 on a failure. A pipe with nothing to read yet is waited
// for (see files_progress); the wait ends with -1 once another program has
// opened an output written in place to write it.
long files_read_document(uint8_t* buffer, size_t size);

// --- The output ----------------------------------------------------------------------

// Finds everything that would make the output fail or destroy a file, before
// any file is created: a name that leads nowhere, a folder, a file that may
// not be written, the document itself under another name. Then opens what
// the records go into: a new file beside the output, renamed over it at the
// commit, or the output itself, written in place behind a copy of its old
// content, where a rename would lose its other links or is not allowed. The
// document must be held (files_hold_document). done, output_cant_open or
// output_is_input; on a refusal nothing is left to commit or abort.
files_outcome files_begin_output(const uint8_t* name, const files_progress& progress);
// Whether the output begun is written in place: files_keep_old_content must
// come next, and may take long for a large file.
bool files_output_in_place();
// In place: a complete copy of the old content, on disk, before the output is
// touched. done, copy_failed or output_changed; on a failure the output is as
// it was and nothing is left to commit or abort.
files_outcome files_keep_old_content();
// Takes size bytes of whole records for the output, in order. False when
// they cannot be written, or another program changed an output written in
// place: the conversion stops and aborts.
bool files_put_records(const uint8_t* bytes, size_t size);
// Every record was put: the new output takes the place of the old, on disk.
// done, or whichever failure left the old output (or put it back).
files_outcome files_commit_output();
// The conversion failed with cause (read_error or write_error): the old
// output is left as it was, or put back. The outcome to report: cause, its
// _restored form, or what the file holds when even that failed.
files_outcome files_abort_output(files_outcome cause);
// A file of the conversion's own that stays after it, as row 25 names it:
// the copy of the old content of an output that could not be put back, or a
// new file or copy that could not be removed. Empty when none stays.
const char* files_left_behind_path();
// Row 25 has told the outcome: from here on an abnormal end has nothing to
// say about this conversion.
void files_conversion_reported();

// --- Every way out of the program ----------------------------------------------------

// Removes the new file of a conversion under way, or puts back the old
// content of an output written in place and removes its copy; waits only for
// the write under way. Async-signal-safe; for the PC's clean-up on every way
// out.
void files_exit_cleanup();
// After the terminal was given back: one line on standard error that names
// the output and says what became of it, if files_exit_cleanup found a
// conversion under way. Async-signal-safe; for the PC's notice.
void files_exit_notice();
