// A folder of the test's own in the prefix's temporary folder, made afresh
// for each test and removed with everything in it at its end, and the
// working folder set to it meanwhile. Only files the test made are removed.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The path comes back with a backslash at its end, so a name can be appended directly. The length
// leaves out the closing null.
inline std::wstring temp_folder() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, length);
}

// Replaces a file that is already there and writes the bytes as they are, with no change of line
// ends. A failed assertion returns only from this function; the calling test goes on unless it
// checks for it.
inline void write_whole_file(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write the test's file";
    DWORD done = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    // Closed before the count is checked, so that a short write does not leave the file open.
    CloseHandle(file);
    ASSERT_EQ(done, bytes.size());
}

inline std::string read_whole_file(const std::wstring& path) {
    // Sharing everything lets a test read a file that other code still holds open for writing or
    // deletion.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Given for any failure to open, not just for an absent file.
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    // A file of 100000 bytes comes in pieces of 65536 and 34464; the next read gets 0 bytes and
    // ends the loop.
    char piece[65536];
    DWORD got = 0;
    while (ReadFile(file, piece, sizeof piece, &got, nullptr) && got > 0) bytes.append(piece, got);
    CloseHandle(file);
    return bytes;
}

// The names in a folder, without "." and "..".
inline std::vector<std::wstring> folder_names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // A folder that cannot be listed gives an empty list, the same as an empty one.
    if (search == INVALID_HANDLE_VALUE) return names;
    // The search call has already filled in the first entry, so it is used before the next is
    // asked for.
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

// The conversion's own files left in a folder.
inline std::vector<std::wstring> program_files(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const std::wstring& name : folder_names(folder))
        if (name.rfind(L".varnett-", 0) == 0) names.push_back(name);
    return names;
}

inline void remove_tree(const std::wstring& folder) {
    // The names are all collected and the search closed before anything is deleted.
    for (const std::wstring& name : folder_names(folder)) {
        std::wstring path = folder + L"\\" + name;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            remove_tree(path);
        } else {
            // DeleteFileW refuses a read-only file, so the attribute is cleared first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
    // Comes last, since RemoveDirectoryW takes only an empty folder.
    RemoveDirectoryW(folder.c_str());
}

class TestFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counts through all tests of the process; with the process id it keeps names apart, as in
        // varnett-test-420-1 and varnett-test-420-2.
        static unsigned made;
        folder = temp_folder() + L"varnett-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++made);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "cannot make the test folder";
        wchar_t before[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, before);
        working_before = before;
        ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    }
    void TearDown() override {
        // The working folder has to be left first: Windows does not remove a folder that is a
        // process's current one.
        SetCurrentDirectoryW(working_before.c_str());
        remove_tree(folder);
    }
    std::wstring at(const std::wstring& name) const { return folder + L"\\" + name; }

    std::wstring folder;
    std::wstring working_before;
};
