/*
 * Keeps at most one document open in a file-wide handle that opening, reading and closing share.
 * Opening drops the previous document, refuses devices and folders by path, then checks that the
 * handle is a disk file and records its identity. That identity outlives the close, so it
 * describes the last document opened successfully.
 */
#include "files/windows/win_document.h"

#include <climits>

#include "files/windows/win_names.h"

namespace {

HANDLE document = INVALID_HANDLE_VALUE;
win_identity document_identity;

bool names_a_folder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool win_document_open(const wchar_t* path) {
    win_document_close();
    if (win_is_device_path(path) || names_a_folder(path)) return false;
    // Others may read it meanwhile; a program that has it open to write, or
    // would open it to write, is refused while the conversion reads.
    document = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (document == INVALID_HANDLE_VALUE) return false;
    // A pipe shows its type only once a handle is open, so it is opened and closed again here.
    if (GetFileType(document) != FILE_TYPE_DISK || !win_identity_of(document, &document_identity)) {
        win_document_close();
        return false;
    }
    return true;
}

void win_document_close() {
    if (document != INVALID_HANDLE_VALUE) CloseHandle(document);
    document = INVALID_HANDLE_VALUE;
}

bool win_document_is_open() {
    return document != INVALID_HANDLE_VALUE;
}

const win_identity& win_document_identity() {
    return document_identity;
}

long win_document_read(uint8_t* buffer, size_t size) {
    // ReadFile counts in 32 bits, and long is 32 bits on Windows: a request for 3 GiB reads at
    // most 1 GiB.
    DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(document, buffer, asked, &got, nullptr)) return -1;
    return static_cast<long>(got);
}
