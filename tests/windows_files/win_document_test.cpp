// The document on Windows: a file on disk read in large pieces, never a
// folder or a device, and open so that others may read it but not write it.
#include "files/windows/win_document.h"

#include <gtest/gtest.h>

#include <string>

#include "files/windows/win_names.h"
#include "test_folder.h"

namespace {

using WinDocument = TestFolder;

// Takes the form's bytes through the same name lookup as the program, so a bare name lands in the
// test's folder. A refused name gives an empty path, which the caller hands on to the open like
// any other.
std::wstring full_path_of(const char* typed) {
    wchar_t path[WIN_PATH_UNITS];
    if (!win_path_for(reinterpret_cast<const uint8_t*>(typed), path, WIN_PATH_UNITS)) return L"";
    return path;
}

TEST_F(WinDocument, ReadWholeInLargePieces) {
    std::string content;
    // The letters repeat every 23 bytes, a length that divides no power of two, so a block of such
    // a size lost, doubled or swapped would shift the letters and fail the comparison.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('A' + i % 23);
    write_whole_file(at(L"DOC.TXT"), content);
    ASSERT_TRUE(win_document_open(full_path_of("DOC.TXT").c_str()));
    // Static because 1 MiB is as much as a Windows thread's whole stack by default.
    static uint8_t buffer[1024 * 1024];
    std::string read;
    int reads = 0;
    // The read that returns 0 at the end stops the loop before the count goes up. All 300000 bytes
    // fit in the buffer, so a count of 1 means that one call brought them all.
    for (long got; (got = win_document_read(buffer, sizeof buffer)) > 0; ++reads)
        read.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    win_document_close();
    EXPECT_EQ(read, content);
    EXPECT_EQ(reads, 1);
}

TEST_F(WinDocument, EmptyFileEndsAtOnce) {
    write_whole_file(at(L"EMPTY.TXT"), "");
    ASSERT_TRUE(win_document_open(full_path_of("EMPTY.TXT").c_str()));
    uint8_t buffer[16];
    EXPECT_EQ(win_document_read(buffer, sizeof buffer), 0);
    win_document_close();
}

TEST_F(WinDocument, MissingFolderAndDevicesAreNoDocument) {
    ASSERT_TRUE(CreateDirectoryW(at(L"SUB").c_str(), nullptr));
    for (const char* typed : {"MISSING.TXT", "SUB", "SUB\\", "NUL", "CON", "COM1", "AUX"}) {
        EXPECT_FALSE(win_document_open(full_path_of(typed).c_str())) << typed;
        EXPECT_FALSE(win_document_is_open()) << typed;
    }
}

// While the conversion reads, another program may read the document too,
// but not open it to write: what is read is what the file holds.
TEST_F(WinDocument, OthersMayReadButNotWrite) {
    write_whole_file(at(L"DOC.TXT"), "text");
    ASSERT_TRUE(win_document_open(full_path_of("DOC.TXT").c_str()));
    HANDLE reader =
        CreateFileW(at(L"DOC.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    // The writer shares reading, so its own mode does not clash with the document's read handle.
    // What refuses it is that handle not sharing writing.
    HANDLE writer =
        CreateFileW(at(L"DOC.TXT").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    win_document_close();
}

// A document already open to write elsewhere is refused: it could change
// under the conversion.
TEST_F(WinDocument, DocumentOpenForWritingElsewhereIsRefused) {
    write_whole_file(at(L"DOC.TXT"), "text");
    // This handle shares both reading and writing, so the refusal below comes from what the
    // document's open itself demands.
    HANDLE writer =
        CreateFileW(at(L"DOC.TXT").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(win_document_open(full_path_of("DOC.TXT").c_str()));
    CloseHandle(writer);
}

TEST_F(WinDocument, IdentityTellsLinksOfOneFile) {
    write_whole_file(at(L"DOC.TXT"), "text");
    ASSERT_TRUE(CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"DOC.TXT").c_str(), nullptr));
    ASSERT_TRUE(win_document_open(full_path_of("DOC.TXT").c_str()));
    // Taken while the document is open, and still compared after the close.
    win_identity document = win_document_identity();
    win_document_close();
    win_identity link;
    bool missing = true;
    ASSERT_TRUE(win_identity_at(at(L"LINK.TXT").c_str(), &link, &missing));
    EXPECT_TRUE(win_same_file(document, link));
    EXPECT_EQ(link.links, 2u);
    // Same content as the document but another file: identity does not go by content.
    write_whole_file(at(L"OTHER.TXT"), "text");
    win_identity other;
    ASSERT_TRUE(win_identity_at(at(L"OTHER.TXT").c_str(), &other, &missing));
    EXPECT_FALSE(win_same_file(document, other));
    EXPECT_FALSE(win_identity_at(at(L"NONE.TXT").c_str(), &other, &missing));
    EXPECT_TRUE(missing);
}

} // namespace
