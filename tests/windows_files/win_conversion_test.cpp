// Whole conversions on the in-memory PC over the Windows files: the records
// byte for byte as the Linux build writes them, an output with another link
// written in place, and each Windows failure as row 25 shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/windows/win_output_stream.h"
#include "main_flow/main_flow.h"
#include "screen/scr.h"
#include "support/main_loop_seam.h"
#include "support/mem_pc.h"
#include "support/record_model.h"
#include "support/scr_settings.h"
#include "test_folder.h"

namespace {

void set_names(const char* input, const char* output) {
    std::memset(in_name, 0, sizeof in_name);
    std::memset(out_name, 0, sizeof out_name);
    std::strncpy(reinterpret_cast<char*>(in_name), input, 12);
    std::strncpy(reinterpret_cast<char*>(out_name), output, 12);
}

// Every write fails once the file holds a few bytes, as on a full disk; the
// temporary file is made read-only first, so that it cannot be removed.
std::wstring failing_folder;
bool full_disk_write(HANDLE, const uint8_t*, DWORD, uint64_t, DWORD* error) {
    for (const std::wstring& name : program_files(failing_folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, L".tmp") == 0)
            SetFileAttributesW((failing_folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_READONLY);
    *error = ERROR_DISK_FULL;
    return false;
}

class WinConversion : public TestFolder {
  protected:
    void SetUp() override {
        TestFolder::SetUp();
        mem_pc_install();
        scr_reset_settings();
        show_hint_line();
        write_whole_file(at(L"in.doc"), "ABC\r\nDEF|}\tG\nlast line");
        set_names("IN.DOC", "OUT.TXT");
    }
    void TearDown() override {
        win_write_at = win_write_at_offset;
        files_close_document();
        files_conversion_reported();
        TestFolder::TearDown();
    }
    // Row 25 after the outcome, as the form shows it.
    static std::string row_25_after(files_outcome outcome) {
        if (!show_refusal_and_mark_name(outcome)) show_conversion_failure(outcome);
        return mem_pc_row_text(25);
    }
};

TEST_F(WinConversion, RecordsByteForByteAsOnLinux) {
    ASSERT_EQ(convert_document(), files_outcome::done);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), records_of({"ABC", "DEF|  G", "last line"}));
    EXPECT_EQ(line_count, 3);
    EXPECT_EQ(mem_pc_row_text(18, 29, 50), "CONVERSION in progress");
    EXPECT_TRUE(program_files(folder).empty());
}

TEST_F(WinConversion, OutputWithAnotherLinkGetsTheRecordsUnderBothNames) {
    write_whole_file(at(L"OUT.TXT"), "old");
    ASSERT_TRUE(CreateHardLinkW(at(L"OTHER.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    ASSERT_EQ(convert_document(), files_outcome::done);
    std::string records = records_of({"ABC", "DEF|  G", "last line"});
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), records);
    EXPECT_EQ(read_whole_file(at(L"OTHER.TXT")), records);
    EXPECT_TRUE(program_files(folder).empty());
}

// An editor holding the output open keeps it from being replaced: row 25
// says it cannot be opened, and the form asks for the output again.
TEST_F(WinConversion, OutputHeldOpenElsewhereIsNamedOnRow25) {
    write_whole_file(at(L"OUT.TXT"), "old");
    HANDLE editor = CreateFileW(at(L"OUT.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    files_outcome outcome = convert_document();
    CloseHandle(editor);
    EXPECT_EQ(outcome, files_outcome::output_cant_open);
    EXPECT_EQ(row_25_after(outcome).substr(41, 27), " OUTPUT File Can't be Open ");
    EXPECT_TRUE(out_bad);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old");
    EXPECT_TRUE(program_files(folder).empty());
}

// In place, a disk too full for the copy of the old content: the output is
// not touched.
TEST_F(WinConversion, FullDiskBeforeTheCopyLeavesTheOutputUntouched) {
    write_whole_file(at(L"OUT.TXT"), "old");
    ASSERT_TRUE(CreateHardLinkW(at(L"OTHER.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    failing_folder = L"";
    win_write_at = full_disk_write;
    files_outcome outcome = convert_document();
    EXPECT_EQ(outcome, files_outcome::copy_failed);
    EXPECT_EQ(row_25_after(outcome).substr(41, 38), " Safety Copy Failed, OUTPUT Untouched ");
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old");
    EXPECT_EQ(read_whole_file(at(L"OTHER.TXT")), "old");
    EXPECT_TRUE(program_files(folder).empty());
}

// The temporary file that cannot be removed is named on row 25 by the end
// of its path.
TEST_F(WinConversion, TemporaryFileThatStaysIsNamedOnRow25) {
    failing_folder = folder;
    win_write_at = full_disk_write;
    files_outcome outcome = convert_document();
    EXPECT_EQ(outcome, files_outcome::write_error);
    std::vector<std::wstring> left = program_files(folder);
    ASSERT_EQ(left.size(), 1u);
    std::string row = row_25_after(outcome);
    std::string name(left[0].begin(), left[0].end());
    EXPECT_NE(row.find(" OUTPUT File Write Error, Left "), std::string::npos) << row;
    EXPECT_NE(row.find(name + " "), std::string::npos) << row;
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "<missing>");
}

} // namespace
