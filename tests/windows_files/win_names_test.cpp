// The form's names as full Windows paths: separators, drives, the working
// folder, code page 437, the characters Windows refuses, devices, and the
// lookup that ignores case by the file system's own rules.
#include "files/windows/win_names.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <ostream>
#include <string>

#include "test_folder.h"

namespace {

struct name_case {
    const char* label;
    const char* typed; // the form's bytes
    // The path expected: {F} stands for the test's folder, {R} for its
    // drive's root ("C:\"); null when the name is refused.
    const wchar_t* expected;
};

void PrintTo(const name_case& c, std::ostream* out) {
    *out << c.label;
}

const name_case NAME_CASES[] = {
    {"PlainName", "OUT.TXT", L"{F}\\OUT.TXT"},
    {"BackslashSeparates", "SUB\\OUT.TXT", L"{F}\\SUB\\OUT.TXT"},
    {"SlashSeparates", "SUB/OUT.TXT", L"{F}\\SUB\\OUT.TXT"},
    {"DoubledSeparators", "SUB//OUT.TXT", L"{F}\\SUB\\OUT.TXT"},
    {"TrailingBlanksDropped", "OUT.TXT  ", L"{F}\\OUT.TXT"},
    {"ComponentBlanksDropped", "SUB  \\A", L"{F}\\SUB\\A"},
    {"InnerBlankKept", "A B", L"{F}\\A B"},
    {"DotIsHere", ".\\A.TXT", L"{F}\\A.TXT"},
    {"DotDotGoesUp", "SUB\\..\\A", L"{F}\\A"},
    {"LeadingSeparatorIsTheDrivesRoot", "\\A.TXT", L"{R}A.TXT"},
    {"DriveAndRoot", "C:\\A.TXT", L"C:\\A.TXT"},
    // Not Z:, which wine maps to the host's root: nothing outside the
    // prefix is looked at.
    {"OtherDrive", "Q:/A/B", L"Q:\\A\\B"},
    {"EndsInSeparatorNamesAFolder", "SUB\\", L"{F}\\SUB\\"},
    {"CodePageLetter", "\x8E.TXT", L"{F}\\\u00C4.TXT"},
    {"CodePageGraphic", "\x01\xB0", L"{F}\\\u263A\u2591"},
    {"CodePageBeyondLatin", "\xE0\xE1", L"{F}\\\u03B1\u00DF"},
    {"Empty", "", nullptr},
    {"OnlyBlanks", "   ", nullptr},
    {"OnlySeparatorBlanks", "\\  ", L"{R}"},
    {"Star", "A*B", nullptr},
    {"Question", "A?B", nullptr},
    {"Less", "A<B", nullptr},
    {"Greater", "A>B", nullptr},
    {"Bar", "A|B", nullptr},
    {"Quote", "A\"B", nullptr},
    {"ColonPastTheDrive", "AB:C", nullptr},
    {"SecondColon", "C:A:B", nullptr},
};

class WinNames : public TestFolder, public ::testing::WithParamInterface<name_case> {};

std::wstring expand(const std::wstring& pattern, const std::wstring& folder) {
    std::wstring root = folder.substr(0, 3);
    std::wstring out;
    for (size_t at = 0; at < pattern.size(); ++at) {
        if (pattern.compare(at, 3, L"{F}") == 0) {
            out += folder;
            at += 2;
        } else if (pattern.compare(at, 3, L"{R}") == 0) {
            out += root;
            at += 2;
        } else {
            out += pattern[at];
        }
    }
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

TEST_P(WinNames, TypedNameBecomesFullPath) {
    const name_case& c = GetParam();
    wchar_t path[WIN_PATH_UNITS];
    bool made = win_path_for(reinterpret_cast<const uint8_t*>(c.typed), path, WIN_PATH_UNITS);
    if (c.expected == nullptr) {
        EXPECT_FALSE(made) << narrow(path);
        return;
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(std::wstring(path), expand(c.expected, folder)) << narrow(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, WinNames, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<name_case>& param_info) {
                             return std::string(param_info.param.label);
                         });

using WinNameLookup = TestFolder;

// A path that does not fit is refused, not cut short.
TEST_F(WinNameLookup, PathThatDoesNotFitIsRefused) {
    wchar_t path[8];
    EXPECT_FALSE(win_path_for(reinterpret_cast<const uint8_t*>("OUT.TXT"), path, 8));
}

// The devices come back as device paths, which nothing takes as a file.
TEST_F(WinNameLookup, DevicesAreDevicePaths) {
    for (const char* device : {"NUL", "CON", "COM1", "nul.txt", "SUB\\AUX"}) {
        wchar_t path[WIN_PATH_UNITS];
        ASSERT_TRUE(win_path_for(reinterpret_cast<const uint8_t*>(device), path, WIN_PATH_UNITS))
            << device;
        EXPECT_TRUE(win_is_device_path(path)) << device << " gave " << narrow(path);
    }
    EXPECT_FALSE(win_is_device_path(at(L"NULL").c_str()));
}

TEST_F(WinNameLookup, CaseVariantFoundInTheFolder) {
    write_whole_file(at(L"Mixed.Txt"), "mixed");
    wchar_t chosen[MAX_PATH];
    ASSERT_TRUE(win_find_case_variant((folder + L"\\").c_str(), L"MIXED.TXT", chosen, MAX_PATH));
    EXPECT_STREQ(chosen, L"Mixed.Txt");
    EXPECT_FALSE(win_find_case_variant((folder + L"\\").c_str(), L"MIXED.TX", chosen, MAX_PATH));
    EXPECT_FALSE(win_find_case_variant((folder + L"\\").c_str(), L"MIXED.TXT2", chosen, MAX_PATH));
}

// Case is the file system's, not only ASCII's: the form's upper-case
// Ä finds a file named with ä.
TEST_F(WinNameLookup, CaseBeyondAsciiByTheFileSystemsRules) {
    write_whole_file(at(L"\u00E4rger.txt"), "umlaut");
    wchar_t chosen[MAX_PATH];
    ASSERT_TRUE(
        win_find_case_variant((folder + L"\\").c_str(), L"\u00C4RGER.TXT", chosen, MAX_PATH));
    EXPECT_STREQ(chosen, L"\u00E4rger.txt");
    wchar_t path[WIN_PATH_UNITS];
    ASSERT_TRUE(
        win_path_for(reinterpret_cast<const uint8_t*>("\x8ERGER.TXT"), path, WIN_PATH_UNITS));
    EXPECT_EQ(read_whole_file(path), "umlaut");
}

// Every component is looked up: a typed name reaches a file whose folder
// and name differ from it in case.
// (wine: the exact lookup already ignores case; on Windows only a folder
// that tells case apart sends a component to the search.)
TEST_F(WinNameLookup, EachComponentFoundIgnoringCase) {
    ASSERT_TRUE(CreateDirectoryW(at(L"Sub").c_str(), nullptr));
    write_whole_file(at(L"Sub\\Doc.Txt"), "document");
    wchar_t path[WIN_PATH_UNITS];
    ASSERT_TRUE(
        win_path_for(reinterpret_cast<const uint8_t*>("SUB\\DOC.TXT"), path, WIN_PATH_UNITS));
    EXPECT_EQ(read_whole_file(path), "document");
}

TEST_F(WinNameLookup, NewNameStaysAsTyped) {
    write_whole_file(at(L"Other.txt"), "x");
    wchar_t path[WIN_PATH_UNITS];
    ASSERT_TRUE(win_path_for(reinterpret_cast<const uint8_t*>("NEW.TXT"), path, WIN_PATH_UNITS));
    EXPECT_EQ(std::wstring(path), at(L"NEW.TXT"));
}

TEST(WinPathForScreen, CodePageBytesAndTheEndThatFits) {
    char text[64];
    win_path_for_screen(L"C:\\\u00C4\u2591\u4E00.TXT", text, sizeof text);
    EXPECT_STREQ(text, "C:\\\x8E\xB0?.TXT");
    char short_text[6];
    win_path_for_screen(L"C:\\LONGNAME.TXT", short_text, sizeof short_text);
    EXPECT_STREQ(short_text, "E.TXT");
}

} // namespace
