// The layer's interface over Win32: the form's names as full paths
// (win_names), the document (win_document), the output and its writer
// (win_output), and the guard of every way out, which is the output's own.
// A document is a file on disk: a pipe never keeps a conversion waiting.
#include "files/files.h"

#include <windows.h>

#include <cstring>

#include "files/windows/win_document.h"
#include "files/windows/win_names.h"
#include "files/windows/win_output.h"
#include "files/windows/win_output_stream.h"

namespace {

constexpr size_t FORM_NAME_BYTES = 13; // 12 bytes and the terminator

wchar_t document_path[WIN_PATH_UNITS];
wchar_t output_path[WIN_PATH_UNITS];
uint8_t held_name[FORM_NAME_BYTES]; // the name the held document was opened under

// The output was put in place and row 25 has not told it yet.
bool written_unreported;

// What the guard found at the way out, for the notice after it.
enum class notice_kind { none, left_as_it_was, left_with_file, copy_stays, not_flushed, written };
// Reset when an output is begun, set by files_exit_cleanup, and used up by files_exit_notice.
notice_kind notice_due = notice_kind::none;
char notice_line[3 * WIN_PATH_UNITS + 200];
char output_text[2 * WIN_PATH_UNITS];

// Copies at most 12 bytes and fills the rest with zeros, so names can be compared as whole 13-byte
// blocks: "A.TXT" becomes 5 bytes and 8 zeros.
void copy_name(uint8_t* to, const uint8_t* from) {
    size_t at = 0;
    for (; at + 1 < FORM_NAME_BYTES && from[at] != 0; ++at) to[at] = from[at];
    std::memset(to + at, 0, FORM_NAME_BYTES - at);
}

// The comparison is byte for byte, so "a.txt" does not match a held "A.TXT"; the file is then
// simply opened again.
bool same_name(const uint8_t* held, const uint8_t* name) {
    uint8_t copied[FORM_NAME_BYTES];
    copy_name(copied, name);
    return std::memcmp(held, copied, FORM_NAME_BYTES) == 0;
}

void append(size_t* at, const char* text) {
    size_t length = std::strlen(text);
    // Text that does not fit is cut, keeping a byte for the terminator: with 10 bytes left, a text
    // of 30 adds 9.
    if (*at + length >= sizeof notice_line) length = sizeof notice_line - 1 - *at;
    std::memcpy(notice_line + *at, text, length);
    *at += length;
    notice_line[*at] = 0;
}

// A path in the console's own terms: UTF-8, which the notice's line is.
const char* path_text(const wchar_t* path, char* text, int size) {
    int length = WideCharToMultiByte(CP_UTF8, 0, path, -1, text, size, nullptr, nullptr);
    // A conversion that fails, also for want of room, gives an empty text, never half a path.
    if (length <= 0) text[0] = 0;
    return text;
}

// A file left behind changes the notice only in the default case; the outcomes named before it
// decide by themselves.
notice_kind notice_after(files_outcome outcome) {
    bool left = win_output_left_behind()[0] != 0;
    switch (outcome) {
    case files_outcome::restore_failed:
    case files_outcome::new_not_flushed: return notice_kind::copy_stays;
    case files_outcome::restored_not_flushed: return notice_kind::not_flushed;
    default: return left ? notice_kind::left_with_file : notice_kind::left_as_it_was;
    }
}

void write_error_line(size_t length) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    // A program without a standard error gets a null handle; the notice is then dropped.
    if (error != nullptr && error != INVALID_HANDLE_VALUE)
        WriteFile(error, notice_line, static_cast<DWORD>(length), &written, nullptr);
}

} // namespace

void files_prepare(void (*page_in_more)()) {
    win_stream_prepare();
    if (page_in_more) page_in_more();
}

// Nothing to wait for: files_prepare runs page_in_more to its end on the caller's own thread.
void files_await_prepared() {}

// The earlier document is closed even when the new name fails. held_name changes only on success,
// so after a failure it is stale, and files_hold_document must ask first whether a document is
// open.
bool files_open_document(const uint8_t* name) {
    win_document_close();
    if (!win_path_for(name, document_path, WIN_PATH_UNITS) || !win_document_open(document_path))
        return false;
    copy_name(held_name, name);
    return true;
}

// A document already held under this name keeps its handle, and its read position is not moved
// back.
bool files_hold_document(const uint8_t* name) {
    if (win_document_is_open() && same_name(held_name, name)) return true;
    return files_open_document(name);
}

void files_close_document() {
    win_document_close();
}

long files_read_document(uint8_t* buffer, size_t size) {
    return win_document_read(buffer, size);
}

// Clears what an earlier conversion left for the exit notice. The identity passed on is that of
// the last document opened, so the document has to be opened before the output is begun.
files_outcome files_begin_output(const uint8_t* name, const files_progress&) {
    written_unreported = false;
    notice_due = notice_kind::none;
    if (!win_path_for(name, output_path, WIN_PATH_UNITS)) return files_outcome::output_cant_open;
    return win_output_prepare(output_path, win_document_identity());
}

bool files_output_in_place() {
    return win_output_in_place();
}

files_outcome files_keep_old_content() {
    return win_output_start_in_place();
}

bool files_put_records(const uint8_t* bytes, size_t size) {
    return win_output_put(bytes, size);
}

files_outcome files_commit_output() {
    files_outcome outcome = win_output_finish(files_outcome::done);
    // Only a complete success is noted. From here until files_conversion_reported, a stop of the
    // program makes the exit notice say that the file was written.
    written_unreported = outcome == files_outcome::done;
    return outcome;
}

files_outcome files_abort_output(files_outcome cause) {
    return win_output_finish(cause);
}

const char* files_left_behind_path() {
    return win_output_left_behind();
}

void files_conversion_reported() {
    written_unreported = false;
}

// Must run before files_exit_notice, which prints what is decided here. An outcome from the
// output's guard goes before the written flag; with neither, notice_due stays as it was.
void files_exit_cleanup() {
    files_outcome outcome = files_outcome::done;
    if (win_output_guard_run(&outcome))
        notice_due = notice_after(outcome);
    else if (written_unreported)
        notice_due = notice_kind::written;
}

void files_exit_notice() {
    if (notice_due == notice_kind::none) return;
    path_text(win_output_path(), output_text, sizeof output_text);
    // Static, so that a buffer of this size takes no stack on the way out.
    static char left_text[2 * WIN_PATH_UNITS];
    path_text(win_output_left_behind_path(), left_text, sizeof left_text);
    size_t at = 0;
    append(&at, "varnett: ");
    if (notice_due == notice_kind::written) {
        append(&at, "the output file ");
        append(&at, output_text);
        append(&at, " was written before the program was stopped\n");
    } else {
        append(&at, "the conversion was stopped; the output file ");
        append(&at, output_text);
        switch (notice_due) {
        case notice_kind::left_with_file:
            append(&at, " was left as it was, but ");
            append(&at, left_text);
            append(&at, " could not be removed\n");
            break;
        case notice_kind::copy_stays:
            append(&at, " may be incomplete, its old content is in ");
            append(&at, left_text);
            append(&at, "\n");
            break;
        case notice_kind::not_flushed:
            append(&at, " has its old content back, not flushed to disk; it is also in ");
            append(&at, left_text);
            append(&at, "\n");
            break;
        // Only left_as_it_was gets here: none returned at the top, and written has its own branch.
        default: append(&at, " was left as it was\n"); break;
        }
    }
    write_error_line(at);
    // A second call prints nothing.
    notice_due = notice_kind::none;
}
