// The output on Windows: a new output, a replaced one, one that appeared or
// changed meanwhile, a failed write, an output with other links written in
// place behind its copy, and the files of the program's own that go, or
// stay named.
#include "files/windows/win_output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "files/windows/win_document.h"
#include "files/windows/win_names.h"
#include "files/windows/win_output_stream.h"
#include "test_folder.h"

namespace {

// Bytes no two places of which are alike over a few MiB, so a write at a
// wrong offset shows.
std::string patterned(size_t size) {
    std::string bytes(size, 0);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A write that fails once, where the stream has taken fail_after bytes,
// with the error a full disk gives; what it runs first stands for another
// program. The writes after it (the old content put back) go through.
DWORD injected_error;
uint64_t fail_after;
void (*on_failure)();

bool failing_write(HANDLE file, const uint8_t* bytes, DWORD size, uint64_t offset, DWORD* error) {
    if (offset + size > fail_after) {
        if (on_failure) on_failure();
        win_write_at = win_write_at_offset;
        *error = injected_error;
        return false;
    }
    return win_write_at_offset(file, bytes, size, offset, error);
}

class WinOutput : public TestFolder {
  protected:
    void SetUp() override {
        TestFolder::SetUp();
        write_whole_file(at(L"DOC.TXT"), "the document");
        ASSERT_TRUE(win_document_open(at(L"DOC.TXT").c_str()));
        document = win_document_identity();
        win_document_close();
        temp_before = program_files(temp_folder_path());
    }
    void TearDown() override {
        win_write_at = win_write_at_offset;
        on_failure = nullptr;
        // A copy of the old content may have gone to the temporary folder.
        EXPECT_EQ(program_files(temp_folder_path()), temp_before);
        TestFolder::TearDown();
    }
    static std::wstring temp_folder_path() {
        std::wstring path = temp_folder();
        return path.substr(0, path.size() - 1);
    }
    files_outcome convert_into(const std::wstring& path, const std::string& bytes) {
        files_outcome outcome = win_output_prepare(path.c_str(), document);
        if (outcome != files_outcome::done) return outcome;
        if (win_output_in_place()) {
            outcome = win_output_start_in_place();
            if (outcome != files_outcome::done) return outcome;
        }
        bool put = put_in_pieces(bytes);
        return win_output_finish(put ? files_outcome::done : files_outcome::write_error);
    }
    // In pieces of the filter's size, as a conversion hands them on.
    static bool put_in_pieces(const std::string& bytes) {
        constexpr size_t PIECE = 64 * 1024 - 38;
        for (size_t at = 0; at < bytes.size(); at += PIECE) {
            size_t size = bytes.size() - at < PIECE ? bytes.size() - at : PIECE;
            if (!win_output_put(reinterpret_cast<const uint8_t*>(bytes.data()) + at, size))
                return false;
        }
        return true;
    }

    win_identity document;
    std::vector<std::wstring> temp_before;
};

TEST_F(WinOutput, NewOutputHoldsEveryByteAtItsPlace) {
    std::string bytes = patterned(3 * 1024 * 1024 + 12345);
    EXPECT_EQ(convert_into(at(L"NEW.TXT"), bytes), files_outcome::done);
    EXPECT_EQ(read_whole_file(at(L"NEW.TXT")), bytes);
    EXPECT_TRUE(program_files(folder).empty());
    EXPECT_STREQ(win_output_left_behind(), "");
}

TEST_F(WinOutput, EmptyConversionMakesAnEmptyOutput) {
    EXPECT_EQ(convert_into(at(L"NEW.TXT"), ""), files_outcome::done);
    EXPECT_EQ(read_whole_file(at(L"NEW.TXT")), "");
    EXPECT_TRUE(program_files(folder).empty());
}

// The new file takes the old one's place and keeps its attributes.
// (wine: ReplaceFileW keeps neither hidden nor system; the program sets them.)
TEST_F(WinOutput, ReplacedOutputTakesTheNewContentAndKeepsItsAttributes) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    ASSERT_TRUE(SetFileAttributesW(at(L"OUT.TXT").c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::string bytes = patterned(1024 * 1024 + 7);
    EXPECT_EQ(convert_into(at(L"OUT.TXT"), bytes), files_outcome::done);
    EXPECT_FALSE(win_output_in_place());
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), bytes);
    EXPECT_TRUE(GetFileAttributesW(at(L"OUT.TXT").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(program_files(folder).empty());
}

// A file created under the free name while the conversion ran is never
// replaced.
TEST_F(WinOutput, OutputThatAppearedMeanwhileIsLeftAlone) {
    ASSERT_EQ(win_output_prepare(at(L"NEW.TXT").c_str(), document), files_outcome::done);
    ASSERT_TRUE(put_in_pieces("records"));
    write_whole_file(at(L"NEW.TXT"), "another program's file");
    EXPECT_EQ(win_output_finish(files_outcome::done), files_outcome::output_changed);
    EXPECT_EQ(read_whole_file(at(L"NEW.TXT")), "another program's file");
    EXPECT_TRUE(program_files(folder).empty());
}

// Another program holds the output open without letting it be replaced
// (as an editor may): the old output stays, the temporary file goes.
TEST_F(WinOutput, OutputHeldOpenByAnotherIsNotReplaced) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    HANDLE other = CreateFileW(at(L"OUT.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    ASSERT_TRUE(put_in_pieces("records"));
    EXPECT_EQ(win_output_finish(files_outcome::done), files_outcome::output_cant_open);
    CloseHandle(other);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old content");
    EXPECT_TRUE(program_files(folder).empty());
}

struct change_case {
    const char* label;
    void (*change)(const std::wstring& output);
};

void PrintTo(const change_case& c, std::ostream* out) {
    *out << c.label;
}

const change_case CHANGE_CASES[] = {
    {"SavedInPlace",
     [](const std::wstring& output) { write_whole_file(output, "another program's save"); }},
    {"SavedAsAnotherFile",
     [](const std::wstring& output) {
         DeleteFileW(output.c_str());
         write_whole_file(output, "another program's save");
     }},
    {"Removed", [](const std::wstring& output) { DeleteFileW(output.c_str()); }},
    {"GainedALink",
     [](const std::wstring& output) {
         CreateHardLinkW((output + L".LNK").c_str(), output.c_str(), nullptr);
         write_whole_file(output, "another program's save");
     }},
};

class WinOutputChanged : public WinOutput, public ::testing::WithParamInterface<change_case> {};

// The output's identity is looked at again just before the commit: a file
// saved, replaced or removed meanwhile is left as the other program left it.
TEST_P(WinOutputChanged, IdentityChangedBeforeTheCommitLeavesIt) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    ASSERT_TRUE(put_in_pieces(patterned(200000)));
    std::wstring output = at(L"OUT.TXT");
    GetParam().change(output);
    std::string left = read_whole_file(output);
    EXPECT_EQ(win_output_finish(files_outcome::done), files_outcome::output_changed);
    EXPECT_EQ(read_whole_file(output), left);
    EXPECT_TRUE(program_files(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, WinOutputChanged, ::testing::ValuesIn(CHANGE_CASES),
                         [](const ::testing::TestParamInfo<change_case>& param_info) {
                             return std::string(param_info.param.label);
                         });

struct failure_case {
    const char* label;
    DWORD error;
    bool output_exists;
    bool in_place; // the output has a second link
    files_outcome expected;
};

void PrintTo(const failure_case& c, std::ostream* out) {
    *out << c.label;
}

const failure_case FAILURE_CASES[] = {
    {"DiskFullNew", ERROR_DISK_FULL, false, false, files_outcome::write_error},
    {"DiskFullReplaced", ERROR_DISK_FULL, true, false, files_outcome::write_error},
    {"HandleDiskFullReplaced", ERROR_HANDLE_DISK_FULL, true, false, files_outcome::write_error},
    {"DiskFullInPlace", ERROR_DISK_FULL, true, true, files_outcome::write_error_restored},
    {"WriteFaultInPlace", ERROR_WRITE_FAULT, true, true, files_outcome::write_error_restored},
};

class WinOutputFailure : public WinOutput, public ::testing::WithParamInterface<failure_case> {};

// A write that fails part way leaves the old output as it was (or no
// output) and no file of the program's own.
TEST_P(WinOutputFailure, FailedWriteLeavesTheOldOutput) {
    const failure_case& c = GetParam();
    std::string old = patterned(2 * 1024 * 1024 + 99).substr(1000);
    if (c.output_exists) write_whole_file(at(L"OUT.TXT"), old);
    if (c.in_place) {
        ASSERT_TRUE(CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    }
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    EXPECT_EQ(win_output_in_place(), c.in_place);
    if (c.in_place) {
        ASSERT_EQ(win_output_start_in_place(), files_outcome::done);
    }
    injected_error = c.error;
    fail_after = 1024 * 1024 + 5000;
    win_write_at = failing_write;
    bool put = put_in_pieces(patterned(4 * 1024 * 1024));
    EXPECT_FALSE(put && win_stream_error() == 0);
    files_outcome outcome = win_output_finish(files_outcome::done);
    EXPECT_EQ(win_stream_error(), c.error);
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), c.output_exists ? old : "<missing>");
    if (c.in_place) {
        EXPECT_EQ(read_whole_file(at(L"LINK.TXT")), old);
    }
    EXPECT_TRUE(program_files(folder).empty());
    EXPECT_STREQ(win_output_left_behind(), "");
}

INSTANTIATE_TEST_SUITE_P(Failures, WinOutputFailure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<failure_case>& param_info) {
                             return std::string(param_info.param.label);
                         });

// Every write call of a conversion (the copy of the old content, the
// records, the putting back) failed in turn, one run each: after each run
// the output holds either its whole old content or the whole new one, as
// the outcome says, and no file of the program's own is left unnamed.
int write_calls;
int failing_call;
int second_failing_call = -1;

bool counting_write(HANDLE file, const uint8_t* bytes, DWORD size, uint64_t offset, DWORD* error) {
    int call = write_calls++;
    if (call == failing_call || call == second_failing_call) {
        *error = ERROR_DISK_FULL;
        return false;
    }
    return win_write_at_offset(file, bytes, size, offset, error);
}

struct sweep_case {
    const char* label;
    bool exists;
    bool in_place;
};

void PrintTo(const sweep_case& c, std::ostream* out) {
    *out << c.label;
}

const sweep_case SWEEP_CASES[] = {
    {"NewOutput", false, false},
    {"ReplacedOutput", true, false},
    {"InPlace", true, true},
};

class WinOutputSweep : public WinOutput, public ::testing::WithParamInterface<sweep_case> {
  protected:
    files_outcome run_once(const std::string& old, const std::string& bytes, int fail_at) {
        DeleteFileW(at(L"LINK.TXT").c_str());
        DeleteFileW(at(L"OUT.TXT").c_str());
        if (GetParam().exists) write_whole_file(at(L"OUT.TXT"), old);
        if (GetParam().in_place)
            CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr);
        write_calls = 0;
        failing_call = fail_at;
        win_write_at = counting_write;
        files_outcome outcome = convert_into(at(L"OUT.TXT"), bytes);
        win_write_at = win_write_at_offset;
        return outcome;
    }
};

TEST_P(WinOutputSweep, EveryWriteFailedInTurnLeavesOneCompleteVersion) {
    const std::string old = patterned(2 * 1024 * 1024 + 500).substr(500);
    const std::string bytes = patterned(3 * 1024 * 1024 + 77);
    const std::string none = GetParam().exists ? old : "<missing>";
    ASSERT_EQ(run_once(old, bytes, -1), files_outcome::done);
    int calls = write_calls;
    ASSERT_GT(calls, 3);
    for (int fail_at = 0; fail_at < calls; ++fail_at) {
        files_outcome outcome = run_once(old, bytes, fail_at);
        std::string content = read_whole_file(at(L"OUT.TXT"));
        SCOPED_TRACE("write call " + std::to_string(fail_at) + " of " + std::to_string(calls));
        // A copy that failed beside the output is made again in the user's
        // temporary folder: that conversion goes on and is done. Compared
        // whole, but not printed: megabytes of noise.
        const std::string& expected = outcome == files_outcome::done ? bytes : none;
        EXPECT_TRUE(content == expected)
            << "outcome " << static_cast<int>(outcome) << ", " << content.size() << " bytes";
        if (GetParam().in_place) {
            EXPECT_TRUE(read_whole_file(at(L"LINK.TXT")) == content);
        } else {
            EXPECT_NE(outcome, files_outcome::done);
        }
        EXPECT_STREQ(win_output_left_behind(), "");
        EXPECT_TRUE(program_files(folder).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, WinOutputSweep, ::testing::ValuesIn(SWEEP_CASES),
                         [](const ::testing::TestParamInfo<sweep_case>& param_info) {
                             return std::string(param_info.param.label);
                         });

// In place, the records fail part way and so does the putting back of the
// old content: the copy stays, named, with the whole old content.
TEST_F(WinOutput, RestoreThatFailsKeepsTheCopyNamed) {
    const std::string old = patterned(1024 * 1024 + 10);
    write_whole_file(at(L"OUT.TXT"), old);
    ASSERT_TRUE(CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    write_calls = 0;
    failing_call = 3;        // the copy takes calls 0 and 1, the records 2 and 3
    second_failing_call = 4; // the first of the putting back
    win_write_at = counting_write;
    EXPECT_EQ(convert_into(at(L"OUT.TXT"), patterned(3 * 1024 * 1024)),
              files_outcome::restore_failed);
    second_failing_call = -1;
    std::vector<std::wstring> left = program_files(folder);
    ASSERT_EQ(left.size(), 1u);
    char expected[WIN_PATH_UNITS];
    win_path_for_screen(at(left[0]).c_str(), expected, sizeof expected);
    EXPECT_STREQ(win_output_left_behind(), expected);
    EXPECT_TRUE(read_whole_file(at(left[0])) == old);
    DeleteFileW(at(left[0]).c_str());
}

// A conversion that fails for its own reason (the document's read) keeps
// the old output and removes the temporary file.
TEST_F(WinOutput, AbortKeepsTheOldOutputAndNoTemporaryFile) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    ASSERT_TRUE(put_in_pieces(patterned(3 * 1024 * 1024)));
    EXPECT_EQ(program_files(folder).size(), 1u);
    EXPECT_EQ(win_output_finish(files_outcome::read_error), files_outcome::read_error);
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old content");
    EXPECT_TRUE(program_files(folder).empty());
}

// An output with another link is written in place, so that both names see
// the new content; its copy goes once the new content is on disk.
TEST_F(WinOutput, OutputWithOtherLinksIsWrittenInPlace) {
    write_whole_file(at(L"OUT.TXT"), patterned(3 * 1024 * 1024));
    ASSERT_TRUE(CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    std::string bytes = patterned(1024 * 1024 + 3).substr(3);
    EXPECT_EQ(convert_into(at(L"OUT.TXT"), bytes), files_outcome::done);
    EXPECT_TRUE(win_output_in_place());
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), bytes);
    EXPECT_EQ(read_whole_file(at(L"LINK.TXT")), bytes);
    EXPECT_TRUE(program_files(folder).empty());
}

// An output that is a symbolic link keeps being one: the file it leads to
// is written in place.
TEST_F(WinOutput, OutputThatIsALinkIsWrittenThroughIt) {
    write_whole_file(at(L"REAL.TXT"), "old content");
    if (!CreateSymbolicLinkW(at(L"LINK.TXT").c_str(), at(L"REAL.TXT").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic link can be made here";
    DWORD attributes = GetFileAttributesW(at(L"LINK.TXT").c_str());
    // wine makes the link, but its file system does not find the file through it.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "a symbolic link does not lead to its file here (wine)";
    EXPECT_EQ(convert_into(at(L"LINK.TXT"), "records"), files_outcome::done);
    EXPECT_TRUE(win_output_in_place());
    EXPECT_TRUE(GetFileAttributesW(at(L"LINK.TXT").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(read_whole_file(at(L"REAL.TXT")), "records");
    EXPECT_TRUE(program_files(folder).empty());
}

// While it is written in place no other program may write it or rename
// over it; it may read it.
// (wine: the sharing modes are its server's emulation of Windows's.)
TEST_F(WinOutput, InPlaceOutputIsNotWrittenByAnotherMeanwhile) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    ASSERT_TRUE(CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    ASSERT_EQ(win_output_start_in_place(), files_outcome::done);
    HANDLE writer = CreateFileW(at(L"LINK.TXT").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    write_whole_file(at(L"SAVED.TXT"), "another program's save");
    EXPECT_FALSE(
        MoveFileExW(at(L"SAVED.TXT").c_str(), at(L"OUT.TXT").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read_whole_file(at(L"LINK.TXT")), "old content");
    ASSERT_TRUE(put_in_pieces("records"));
    EXPECT_EQ(win_output_finish(files_outcome::done), files_outcome::done);
    EXPECT_EQ(read_whole_file(at(L"LINK.TXT")), "records");
}

struct refusal_case {
    const char* label;
    void (*make)(const std::wstring& folder);
    const wchar_t* output; // under the folder, or a full path when it has a colon
    files_outcome expected;
};

void PrintTo(const refusal_case& c, std::ostream* out) {
    *out << c.label;
}

const refusal_case REFUSAL_CASES[] = {
    {"TheDocumentItself", [](const std::wstring&) {}, L"DOC.TXT", files_outcome::output_is_input},
    {"TheDocumentByAnotherLink",
     [](const std::wstring& f) {
         CreateHardLinkW((f + L"\\LINK.TXT").c_str(), (f + L"\\DOC.TXT").c_str(), nullptr);
     },
     L"LINK.TXT", files_outcome::output_is_input},
    {"AFolder", [](const std::wstring& f) { CreateDirectoryW((f + L"\\SUB").c_str(), nullptr); },
     L"SUB", files_outcome::output_cant_open},
    {"AMissingFolder", [](const std::wstring&) {}, L"NONE\\OUT.TXT",
     files_outcome::output_cant_open},
    {"ReadOnly",
     [](const std::wstring& f) {
         write_whole_file(f + L"\\RO.TXT", "kept");
         SetFileAttributesW((f + L"\\RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY);
     },
     L"RO.TXT", files_outcome::output_cant_open},
    {"NulDevice", [](const std::wstring&) {}, L"\\\\.\\NUL", files_outcome::output_cant_open},
    {"ConDevice", [](const std::wstring&) {}, L"\\\\.\\CON", files_outcome::output_cant_open},
};

class WinOutputRefused : public WinOutput, public ::testing::WithParamInterface<refusal_case> {};

// A refused output creates no file and changes none.
TEST_P(WinOutputRefused, RefusedBeforeAnyFileIsMade) {
    const refusal_case& c = GetParam();
    c.make(folder);
    std::wstring output = c.output;
    if (output.rfind(L"\\\\", 0) != 0) output = at(output);
    std::vector<std::wstring> before = folder_names(folder);
    EXPECT_EQ(win_output_prepare(output.c_str(), document), c.expected);
    EXPECT_EQ(folder_names(folder), before);
    EXPECT_EQ(read_whole_file(at(L"DOC.TXT")), "the document");
}

INSTANTIATE_TEST_SUITE_P(Refusals, WinOutputRefused, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const ::testing::TestParamInfo<refusal_case>& param_info) {
                             return std::string(param_info.param.label);
                         });

// A temporary file that cannot be removed stays, and is named as the
// screen shows it.
TEST_F(WinOutput, TemporaryFileThatStaysIsNamed) {
    static std::wstring temp_folder_of_test;
    temp_folder_of_test = folder;
    ASSERT_EQ(win_output_prepare(at(L"NEW.TXT").c_str(), document), files_outcome::done);
    injected_error = ERROR_DISK_FULL;
    fail_after = 0;
    on_failure = [] {
        for (const std::wstring& name : program_files(temp_folder_of_test))
            SetFileAttributesW((temp_folder_of_test + L"\\" + name).c_str(),
                               FILE_ATTRIBUTE_READONLY);
    };
    win_write_at = failing_write;
    put_in_pieces(patterned(2 * 1024 * 1024));
    EXPECT_EQ(win_output_finish(files_outcome::done), files_outcome::write_error);
    std::vector<std::wstring> left = program_files(folder);
    ASSERT_EQ(left.size(), 1u);
    char expected[WIN_PATH_UNITS];
    win_path_for_screen(at(left[0]).c_str(), expected, sizeof expected);
    EXPECT_STREQ(win_output_left_behind(), expected);
    EXPECT_EQ(read_whole_file(at(L"NEW.TXT")), "<missing>");
}

// The way out in the middle of a conversion: the temporary file goes, an
// output written in place gets its old content back.
TEST_F(WinOutput, GuardRemovesTheTemporaryFile) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    ASSERT_TRUE(put_in_pieces(patterned(1500000)));
    files_outcome outcome = files_outcome::done;
    EXPECT_TRUE(win_output_guard_run(&outcome));
    EXPECT_EQ(outcome, files_outcome::write_error);
    EXPECT_FALSE(win_output_guard_run(&outcome));
    EXPECT_EQ(read_whole_file(at(L"OUT.TXT")), "old content");
    EXPECT_TRUE(program_files(folder).empty());
}

TEST_F(WinOutput, GuardPutsTheOldContentBackInPlace) {
    write_whole_file(at(L"OUT.TXT"), "old content");
    ASSERT_TRUE(CreateHardLinkW(at(L"LINK.TXT").c_str(), at(L"OUT.TXT").c_str(), nullptr));
    ASSERT_EQ(win_output_prepare(at(L"OUT.TXT").c_str(), document), files_outcome::done);
    ASSERT_EQ(win_output_start_in_place(), files_outcome::done);
    ASSERT_TRUE(put_in_pieces(patterned(2500000)));
    files_outcome outcome = files_outcome::done;
    EXPECT_TRUE(win_output_guard_run(&outcome));
    EXPECT_EQ(outcome, files_outcome::write_error_restored);
    EXPECT_EQ(read_whole_file(at(L"LINK.TXT")), "old content");
    EXPECT_TRUE(program_files(folder).empty());
}

} // namespace
