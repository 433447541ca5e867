// files/files.h over Win32, as the main flow calls it: names from the form,
// the document held by its name, the output begun, committed or aborted, and
// what every way out of the program does and says.
#include "files/files.h"

#include <gtest/gtest.h>

#include <string>

#include "test_folder.h"

namespace {

const uint8_t* form_name(const char* typed) {
    return reinterpret_cast<const uint8_t*>(typed);
}

class WinFiles : public TestFolder {
  protected:
    void SetUp() override {
        TestFolder::SetUp();
        write_whole_file(at(L"doc.txt"), "the document");
    }
    void TearDown() override {
        files_close_document();
        files_conversion_reported();
        TestFolder::TearDown();
    }
    static std::string read_document() {
        static uint8_t buffer[4096];
        std::string read;
        for (long got; (got = files_read_document(buffer, sizeof buffer)) > 0;)
            read.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
        return read;
    }
    // What files_exit_notice writes, caught from standard error.
    std::string notice() {
        std::wstring caught = at(L"notice.txt");
        HANDLE file = CreateFileW(caught.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, file);
        files_exit_notice();
        SetStdHandle(STD_ERROR_HANDLE, before);
        CloseHandle(file);
        std::string text = read_whole_file(caught);
        DeleteFileW(caught.c_str());
        return text;
    }

    const files_progress no_progress = {nullptr};
};

// The form's upper case finds the file as it is named on disk, and the
// document held is taken over by the conversion under the same name.
TEST_F(WinFiles, DocumentOpenedByTheFormsNameAndHeld) {
    ASSERT_TRUE(files_open_document(form_name("DOC.TXT")));
    EXPECT_TRUE(files_hold_document(form_name("DOC.TXT")));
    EXPECT_EQ(read_document(), "the document");
    EXPECT_FALSE(files_open_document(form_name("NONE.TXT")));
    EXPECT_FALSE(files_hold_document(form_name("NONE.TXT")));
}

TEST_F(WinFiles, WholeConversionThroughTheInterface) {
    ASSERT_TRUE(files_hold_document(form_name("DOC.TXT")));
    ASSERT_EQ(files_begin_output(form_name("OUT.TXT"), no_progress), files_outcome::done);
    EXPECT_FALSE(files_output_in_place());
    ASSERT_TRUE(files_put_records(reinterpret_cast<const uint8_t*>("RECORDS\r\n"), 9));
    EXPECT_EQ(files_commit_output(), files_outcome::done);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "RECORDS\r\n");
    EXPECT_STREQ(files_left_behind_path(), "");
    EXPECT_TRUE(program_files(folder).empty());
}

TEST_F(WinFiles, TheDocumentByAnyNameIsNoOutput) {
    ASSERT_TRUE(files_hold_document(form_name("DOC.TXT")));
    EXPECT_EQ(files_begin_output(form_name("doc.txt"), no_progress),
              files_outcome::output_is_input);
    EXPECT_EQ(files_begin_output(form_name(".\\DOC.TXT"), no_progress),
              files_outcome::output_is_input);
    EXPECT_EQ(files_begin_output(form_name("A*.TXT"), no_progress),
              files_outcome::output_cant_open);
    EXPECT_TRUE(program_files(folder).empty());
}

TEST_F(WinFiles, AbortKeepsTheOldOutput) {
    write_whole_file(at(L"OUT.TXT"), "old");
    ASSERT_TRUE(files_hold_document(form_name("DOC.TXT")));
    ASSERT_EQ(files_begin_output(form_name("OUT.TXT"), no_progress), files_outcome::done);
    ASSERT_TRUE(files_put_records(reinterpret_cast<const uint8_t*>("NEW\r\n"), 5));
    EXPECT_EQ(files_abort_output(files_outcome::read_error), files_outcome::read_error);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old");
    EXPECT_TRUE(program_files(folder).empty());
}

// A way out in the middle: the temporary file goes, and the line after it
// names the output as left as it was.
TEST_F(WinFiles, WayOutInTheMiddleLeavesTheOutputAndSaysSo) {
    write_whole_file(at(L"OUT.TXT"), "old");
    ASSERT_TRUE(files_hold_document(form_name("DOC.TXT")));
    ASSERT_EQ(files_begin_output(form_name("OUT.TXT"), no_progress), files_outcome::done);
    ASSERT_TRUE(files_put_records(reinterpret_cast<const uint8_t*>("NEW\r\n"), 5));
    files_exit_cleanup();
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old");
    EXPECT_TRUE(program_files(folder).empty());
    std::string expected_path(folder.begin(), folder.end()); // the test's folder is ASCII
    EXPECT_EQ(notice(), "varnett: the conversion was stopped; the output file " + expected_path +
                            "\\OUT.TXT was left as it was\n");
    EXPECT_EQ(notice(), "");
}

// Stopped after the commit, before row 25 told it: the line says the output
// was written; once row 25 has told it, nothing is said.
TEST_F(WinFiles, WayOutAfterTheCommitSaysTheOutputWasWritten) {
    ASSERT_TRUE(files_hold_document(form_name("DOC.TXT")));
    ASSERT_EQ(files_begin_output(form_name("OUT.TXT"), no_progress), files_outcome::done);
    ASSERT_TRUE(files_put_records(reinterpret_cast<const uint8_t*>("NEW\r\n"), 5));
    ASSERT_EQ(files_commit_output(), files_outcome::done);
    files_exit_cleanup();
    EXPECT_NE(notice().find("OUT.TXT was written before the program was stopped"),
              std::string::npos);
    files_conversion_reported();
    files_exit_cleanup();
    EXPECT_EQ(notice(), "");
}

} // namespace
