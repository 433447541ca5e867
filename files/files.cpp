// The layer's interface, each call handed to the unit that does it: the
// document (document_input), the output (output_replacement, over the
// output's stream), the guard of every way out (exit_guard).
#include "files/files.h"

#include "files/document_input.h"
#include "files/exit_guard.h"
#include "files/output_replacement.h"
#include "files/output_stream.h"

void files_prepare(void (*page_in_more)()) {
    output_stream_prepare(page_in_more);
}

void files_await_prepared() {
    output_stream_await_prepared();
}

bool files_open_document(const uint8_t* name) {
    return open_input_document(name);
}

bool files_hold_document(const uint8_t* name) {
    return hold_input_document(name);
}

void files_close_document() {
    close_input_document();
}

long files_read_document(uint8_t* buffer, size_t size) {
    return read_input_document(buffer, size);
}

namespace {

// The progress step is the conversion's from the output's beginning to its end.
files_outcome conversion_ends_unless_done(files_outcome outcome) {
    if (outcome != files_outcome::done) input_wait_step(nullptr);
    return outcome;
}

} // namespace

files_outcome files_begin_output(const uint8_t* name, const files_progress& progress) {
    input_wait_step(progress.document_waited_for);
    return conversion_ends_unless_done(prepare_output(name));
}

bool files_output_in_place() {
    return output_in_place();
}

files_outcome files_keep_old_content() {
    return conversion_ends_unless_done(start_in_place());
}

bool files_put_records(const uint8_t* bytes, size_t size) {
    return write_output_records(bytes, size);
}

files_outcome files_commit_output() {
    input_wait_step(nullptr);
    return finish_output(files_outcome::done);
}

files_outcome files_abort_output(files_outcome cause) {
    input_wait_step(nullptr);
    return finish_output(cause);
}

const char* files_left_behind_path() {
    return left_behind_path();
}

void files_conversion_reported() {
    conversion_reported();
}

void files_exit_cleanup() {
    exit_guard_run();
}

void files_exit_notice() {
    exit_guard_notice();
}
