/*
 * Takes a snapshot of a file's identity and state, from an open handle or a path, and compares two
 * of them. One comparison asks whether both are the same file, the stricter one whether that file
 * also looks untouched.
 */
#include "files/windows/win_identity.h"

namespace {

// The high half is widened before the shift, which would not fit 32 bits: high 1 and low 2 give
// 4294967298.
int64_t as_int64(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

} // namespace

bool win_identity_of(HANDLE handle, win_identity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // Both queries come before the first assignment, so a failure leaves *identity as it was.
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    identity->volume_serial = info.dwVolumeSerialNumber;
    identity->file_index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->links = info.nNumberOfLinks;
    identity->change_time = basic.ChangeTime.QuadPart;
    identity->write_time = as_int64(info.ftLastWriteTime);
    identity->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool win_identity_at(const wchar_t* path, win_identity* identity, bool* missing) {
    // Asks only for attributes and shares everything, so it gets along with other open handles;
    // backup semantics lets folders open too.
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Only a missing file or path sets *missing; another error returns false with *missing
        // false.
        DWORD error = GetLastError();
        *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return false;
    }
    *missing = false;
    bool read = win_identity_of(handle, identity);
    CloseHandle(handle);
    return read;
}

// A file index is unique only within its volume, so both must match.
bool win_same_file(const win_identity& a, const win_identity& b) {
    return a.volume_serial == b.volume_serial && a.file_index == b.file_index;
}

bool win_unchanged(const win_identity& then, const win_identity& now) {
    return win_same_file(then, now) && then.links == now.links &&
           then.change_time == now.change_time && then.write_time == now.write_time &&
           then.size == now.size;
}
