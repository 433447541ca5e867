#include "files/windows/win_output.h"

#include <cwchar>

#include "files/windows/win_names.h"
#include "files/windows/win_output_stream.h"

namespace {

constexpr int NAME_ATTEMPTS = 100;
constexpr wchar_t PROGRAM_FILE_PREFIX[] = L".varnett-";

struct output_plan {
    // What the check found.
    wchar_t path[WIN_PATH_UNITS];   // the output, a full path
    wchar_t folder[WIN_PATH_UNITS]; // its folder, ending in "\"
    bool exists;
    bool in_place;
    win_identity old; // the existing output as the check saw it

    // The commit's files.
    HANDLE out = INVALID_HANDLE_VALUE; // the temporary file, or the output in place
    HANDLE copy = INVALID_HANDLE_VALUE;
    wchar_t temp_path[WIN_PATH_UNITS]; // the temporary file, while it exists
    wchar_t copy_path[WIN_PATH_UNITS]; // the copy of the old content, while it exists
    wchar_t backup_path[WIN_PATH_UNITS];
    uint64_t old_size;
    uint64_t bytes_written;
    bool stream_open;
    bool touched; // in place: bytes of the output were changed
    bool under_way;

    char left_behind[WIN_PATH_UNITS];         // as the screen shows it
    wchar_t left_behind_path[WIN_PATH_UNITS]; // as the system names it
};

output_plan plan;

// The copy of the old content and its putting back go through this.
alignas(4096) uint8_t copy_buffer[WIN_WRITE_SIZE];

// A file of the program's own that stays is named.
void note_left_behind(const wchar_t* path) {
    win_path_for_screen(path, plan.left_behind, sizeof plan.left_behind);
    size_t length = std::wcslen(path);
    if (length >= WIN_PATH_UNITS) length = WIN_PATH_UNITS - 1;
    std::wmemcpy(plan.left_behind_path, path, length);
    plan.left_behind_path[length] = 0;
}

void close_handle(HANDLE* handle) {
    if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

bool is_sharing_refusal(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// --- Files of the program's own ---------------------------------------------------

// A name no file has: created with CREATE_NEW, so a name taken meanwhile is
// never opened, and tried again under another.
HANDLE create_program_file(const wchar_t* folder, const wchar_t* kind, wchar_t* path) {
    static unsigned counter;
    unsigned seed = GetCurrentProcessId() * 2654435761u ^ static_cast<unsigned>(GetTickCount64());
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        unsigned tag = (seed + ++counter * 40503u) * 2246822519u;
        int length = _snwprintf(path, WIN_PATH_UNITS, L"%ls%ls%08x.%ls", folder,
                                PROGRAM_FILE_PREFIX, tag, kind);
        if (length < 0 || static_cast<size_t>(length) >= WIN_PATH_UNITS) break;
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    path[0] = 0;
    return INVALID_HANDLE_VALUE;
}

// Removes a file of the program's own; one that stays is named.
void remove_program_file(wchar_t* path) {
    if (path[0] == 0) return;
    if (!DeleteFileW(path) && GetLastError() != ERROR_FILE_NOT_FOUND) note_left_behind(path);
    path[0] = 0;
}

// --- The check ----------------------------------------------------------------------

bool split_folder(const wchar_t* path) {
    size_t length = std::wcslen(path);
    if (length + 1 > WIN_PATH_UNITS || length == 0 || path[length - 1] == L'\\') return false;
    std::wmemcpy(plan.path, path, length + 1);
    size_t cut = length;
    while (cut > 0 && path[cut - 1] != L'\\') --cut;
    if (cut == 0) return false;
    std::wmemcpy(plan.folder, path, cut);
    plan.folder[cut] = 0;
    return true;
}

bool is_folder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

files_outcome check_existing(const win_identity& document) {
    DWORD attributes = GetFileAttributesW(plan.path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_READONLY))
        return files_outcome::output_cant_open;
    if (win_same_file(plan.old, document)) return files_outcome::output_is_input;
    // Another link would keep the old content, and a link itself would be
    // replaced by a file: both are written in place.
    plan.in_place = plan.old.links > 1 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    return files_outcome::done;
}

files_outcome check_output(const wchar_t* path, const win_identity& document) {
    plan.left_behind[0] = 0;
    plan.left_behind_path[0] = 0;
    plan.exists = false;
    plan.in_place = false;
    if (win_is_device_path(path) || !split_folder(path) || !is_folder(plan.folder))
        return files_outcome::output_cant_open;
    bool missing = false;
    if (win_identity_at(plan.path, &plan.old, &missing)) {
        plan.exists = true;
        return check_existing(document);
    }
    return missing ? files_outcome::done : files_outcome::output_cant_open;
}

// In place the output is held open to the end: others may read it, but
// none may write it, rename it or remove it meanwhile.
files_outcome open_in_place() {
    plan.out = CreateFileW(plan.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (plan.out == INVALID_HANDLE_VALUE) return files_outcome::output_cant_open;
    win_identity now;
    if (!win_identity_of(plan.out, &now) || GetFileType(plan.out) != FILE_TYPE_DISK) {
        close_handle(&plan.out);
        return files_outcome::output_cant_open;
    }
    if (!win_unchanged(plan.old, now)) {
        close_handle(&plan.out);
        return files_outcome::output_changed;
    }
    plan.old_size = now.size;
    return files_outcome::done;
}

// The new content goes into a file of its own in the output's folder, so
// that its move cannot cross volumes. An existing output whose folder takes
// no new file is written in place instead.
files_outcome create_temp_file() {
    plan.out = create_program_file(plan.folder, L"tmp", plan.temp_path);
    if (plan.out != INVALID_HANDLE_VALUE) return files_outcome::done;
    if (!plan.exists || GetLastError() != ERROR_ACCESS_DENIED)
        return files_outcome::output_cant_open;
    plan.in_place = true;
    return open_in_place();
}

// --- In place ---------------------------------------------------------------------

bool read_at(HANDLE file, uint8_t* bytes, DWORD size, uint64_t offset) {
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(file, bytes, size, &got, &at) || got == 0) return false;
        bytes += got;
        size -= got;
        offset += got;
    }
    return true;
}

// size bytes from the start of one file to the start of the other.
bool copy_content(HANDLE from, HANDLE to, uint64_t size) {
    for (uint64_t offset = 0; offset < size;) {
        uint64_t left = size - offset;
        DWORD piece = left < WIN_WRITE_SIZE ? static_cast<DWORD>(left) : WIN_WRITE_SIZE;
        DWORD error = 0;
        if (!read_at(from, copy_buffer, piece, offset)) return false;
        if (!win_write_at(to, copy_buffer, piece, offset, &error)) return false;
        offset += piece;
    }
    return true;
}

bool cut_to(HANDLE file, uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

bool fill_copy() {
    return copy_content(plan.out, plan.copy, plan.old_size) && FlushFileBuffers(plan.copy);
}

void drop_copy() {
    close_handle(&plan.copy);
    remove_program_file(plan.copy_path);
}

// The copy beside the output, else in the user's temporary folder (also
// when there is no room beside it).
bool keep_old_content() {
    plan.copy = create_program_file(plan.folder, L"old", plan.copy_path);
    if (plan.copy != INVALID_HANDLE_VALUE) {
        if (fill_copy()) return true;
        drop_copy();
        if (plan.left_behind[0]) return false;
    }
    static wchar_t temp_folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp_folder);
    if (length == 0 || length > MAX_PATH) return false;
    plan.copy = create_program_file(temp_folder, L"old", plan.copy_path);
    if (plan.copy == INVALID_HANDLE_VALUE) return false;
    if (fill_copy()) return true;
    drop_copy();
    return false;
}

enum class put_back_result { whole, not_flushed, failed };

put_back_result put_back_old_content() {
    if (!copy_content(plan.copy, plan.out, plan.old_size) || !cut_to(plan.out, plan.old_size))
        return put_back_result::failed;
    return FlushFileBuffers(plan.out) ? put_back_result::whole : put_back_result::not_flushed;
}

// The records all written: the file cut to the new length and flushed. The
// name still leads to it with the links the check saw.
files_outcome complete_in_place(files_outcome outcome) {
    if (outcome != files_outcome::done) return outcome;
    plan.touched = true;
    if (!cut_to(plan.out, plan.bytes_written) || !FlushFileBuffers(plan.out))
        return files_outcome::write_error;
    win_identity written, named;
    bool missing = false;
    if (!win_identity_of(plan.out, &written)) return files_outcome::write_error;
    if (!win_identity_at(plan.path, &named, &missing))
        return missing ? files_outcome::output_changed : files_outcome::write_error;
    return win_same_file(written, named) && named.links == plan.old.links
               ? files_outcome::done
               : files_outcome::output_changed;
}

files_outcome restored_outcome(files_outcome outcome) {
    if (outcome == files_outcome::read_error) return files_outcome::read_error_restored;
    if (outcome == files_outcome::write_error) return files_outcome::write_error_restored;
    return outcome;
}

// The copy that could not be put back stays for the user, named.
files_outcome keep_the_copy(files_outcome outcome) {
    close_handle(&plan.out);
    close_handle(&plan.copy);
    note_left_behind(plan.copy_path);
    plan.copy_path[0] = 0;
    return outcome;
}

files_outcome finish_in_place(files_outcome outcome) {
    outcome = complete_in_place(outcome);
    if (outcome != files_outcome::done && plan.touched) {
        put_back_result result = put_back_old_content();
        if (result == put_back_result::not_flushed)
            return keep_the_copy(files_outcome::restored_not_flushed);
        if (result == put_back_result::failed) return keep_the_copy(files_outcome::restore_failed);
    }
    close_handle(&plan.out);
    drop_copy();
    return plan.touched ? restored_outcome(outcome) : outcome;
}

// --- The commit ---------------------------------------------------------------------

// A free name must still be free: the move fails if a file appeared there.
files_outcome move_to_new_name() {
    win_identity now;
    bool missing = false;
    if (win_identity_at(plan.path, &now, &missing)) return files_outcome::output_changed;
    if (!missing) return files_outcome::write_error;
    if (MoveFileExW(plan.temp_path, plan.path, MOVEFILE_WRITE_THROUGH)) {
        plan.temp_path[0] = 0;
        return files_outcome::done;
    }
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? files_outcome::output_changed
               : files_outcome::write_error;
}

bool replace_unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The file moved out of the output's name is the one the check saw, with
// the same links, length and content time (the move itself may have moved
// its change time). Another program's save that came between the last look
// and the replace stays under the backup name, which row 25 names.
void drop_backup() {
    win_identity out;
    bool missing = false;
    bool looked = win_identity_at(plan.backup_path, &out, &missing);
    const win_identity& then = plan.old;
    if (looked && win_same_file(out, then) && out.links == then.links && out.size == then.size &&
        out.write_time == then.write_time) {
        remove_program_file(plan.backup_path);
        return;
    }
    if (!missing) note_left_behind(plan.backup_path);
    plan.backup_path[0] = 0;
}

// The old file was moved to the backup name, the new one could not take its
// place: the old one goes back, or stays under the backup name, named.
files_outcome put_old_file_back() {
    if (!MoveFileExW(plan.backup_path, plan.path, MOVEFILE_WRITE_THROUGH))
        note_left_behind(plan.backup_path);
    plan.backup_path[0] = 0;
    return files_outcome::write_error;
}

// The attributes a user sets on a file, which the new one takes before it
// takes the old one's place (ReplaceFileW gives them too, but not every
// implementation of it does).
void keep_attributes() {
    constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = GetFileAttributesW(plan.path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & KEPT))
        SetFileAttributesW(plan.temp_path, attributes & KEPT);
}

// The new file takes the old one's place and its attributes and security;
// the old one goes to a backup name of the program's own, which is removed
// once seen to be the file checked.
files_outcome replace_old_file() {
    win_identity now;
    bool missing = false;
    if (!win_identity_at(plan.path, &now, &missing))
        return missing ? files_outcome::output_changed : files_outcome::write_error;
    if (!win_unchanged(plan.old, now)) return files_outcome::output_changed;
    keep_attributes();
    // The backup's name is taken by a file created new, then freed for the
    // replace: no other file can be under it.
    HANDLE backup = create_program_file(plan.folder, L"bak", plan.backup_path);
    if (backup == INVALID_HANDLE_VALUE) return files_outcome::write_error;
    CloseHandle(backup);
    if (!DeleteFileW(plan.backup_path)) {
        remove_program_file(plan.backup_path);
        return files_outcome::write_error;
    }
    if (ReplaceFileW(plan.path, plan.temp_path, plan.backup_path, 0, nullptr, nullptr)) {
        plan.temp_path[0] = 0;
        drop_backup();
        return files_outcome::done;
    }
    DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return put_old_file_back();
    plan.backup_path[0] = 0;
    if (replace_unsupported(error)) {
        if (MoveFileExW(plan.temp_path, plan.path,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            plan.temp_path[0] = 0;
            return files_outcome::done;
        }
        error = GetLastError();
    }
    // Another program holds the output open and does not let it be replaced.
    return is_sharing_refusal(error) ? files_outcome::output_cant_open : files_outcome::write_error;
}

files_outcome finish_by_rename(files_outcome outcome) {
    if (outcome == files_outcome::done && !FlushFileBuffers(plan.out))
        outcome = files_outcome::write_error;
    if (plan.out != INVALID_HANDLE_VALUE && !CloseHandle(plan.out) &&
        outcome == files_outcome::done)
        outcome = files_outcome::write_error;
    plan.out = INVALID_HANDLE_VALUE;
    if (outcome == files_outcome::done)
        outcome = plan.exists ? replace_old_file() : move_to_new_name();
    remove_program_file(plan.temp_path);
    return outcome;
}

// The stream's last writes: all of them for a conversion that went well,
// none after the one under way for one that failed.
files_outcome end_output_records(files_outcome outcome) {
    if (!plan.stream_open) return outcome;
    plan.stream_open = false;
    if (outcome == files_outcome::done) {
        if (!win_stream_close()) outcome = files_outcome::write_error;
    } else {
        win_stream_abandon();
    }
    return outcome;
}

void reset_plan() {
    close_handle(&plan.out);
    close_handle(&plan.copy);
    plan.temp_path[0] = 0;
    plan.copy_path[0] = 0;
    plan.backup_path[0] = 0;
    plan.bytes_written = 0;
    plan.old_size = 0;
    plan.stream_open = false;
    plan.touched = false;
    plan.under_way = false;
}

} // namespace

files_outcome win_output_prepare(const wchar_t* path, const win_identity& document) {
    reset_plan();
    files_outcome outcome = check_output(path, document);
    if (outcome != files_outcome::done) return outcome;
    outcome = plan.in_place ? open_in_place() : create_temp_file();
    plan.under_way = outcome == files_outcome::done;
    return outcome;
}

bool win_output_in_place() {
    return plan.in_place;
}

files_outcome win_output_start_in_place() {
    if (keep_old_content()) return files_outcome::done;
    close_handle(&plan.out);
    plan.under_way = false;
    return files_outcome::copy_failed;
}

bool win_output_put(const uint8_t* bytes, size_t size) {
    if (!plan.stream_open) {
        win_stream_open(plan.out);
        plan.stream_open = true;
        // In place, a write that fails part way may still have changed bytes.
        plan.touched = plan.in_place;
    }
    if (!win_stream_put(bytes, size)) return false;
    plan.bytes_written += size;
    return true;
}

files_outcome win_output_finish(files_outcome outcome) {
    outcome = end_output_records(outcome);
    outcome = plan.in_place ? finish_in_place(outcome) : finish_by_rename(outcome);
    plan.under_way = false;
    return outcome;
}

const char* win_output_left_behind() {
    return plan.left_behind;
}

bool win_output_guard_run(files_outcome* outcome) {
    if (!plan.under_way) return false;
    *outcome = win_output_finish(files_outcome::write_error);
    return true;
}

const wchar_t* win_output_left_behind_path() {
    return plan.left_behind_path;
}

const wchar_t* win_output_path() {
    return plan.path;
}
