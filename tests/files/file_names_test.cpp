// The names of the form as host paths: separators, case, code page 437.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "files/path_walk.h"

// Every read of a folder's list the program makes is counted while a test
// asks: the test program's own getdents64 and readdir stand in front of the
// C library's (the build reads a list with the one or the other). They tell
// the entries read, the reads that found the list's end, and whether the
// last read held the name looked for.
namespace {
long entries_read;
long ends_read;
bool counting_entries;
const char* entry_sought = "";
bool last_read_held_it;
// Run once, at the first read of the list of the folder with this inode.
ino_t folder_to_catch;
void (*while_its_list_is_read)();

void catch_the_folder(int fd) {
    struct stat listed;
    if (!while_its_list_is_read || fstat(fd, &listed) != 0 || listed.st_ino != folder_to_catch)
        return;
    void (*hook)() = while_its_list_is_read;
    while_its_list_is_read = nullptr;
    hook();
}
} // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    using getdents64_fn = ssize_t (*)(int, void*, size_t);
    static auto real = reinterpret_cast<getdents64_fn>(dlsym(RTLD_NEXT, "getdents64"));
    catch_the_folder(fd);
    ssize_t got = real(fd, buffer, size);
    if (!counting_entries || got < 0) return got;
    if (got == 0) ++ends_read;
    last_read_held_it = false;
    for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(static_cast<char*>(buffer) + at);
        ++entries_read;
        if (std::string(entry->d_name) == entry_sought) last_read_held_it = true;
        at += entry->d_reclen;
    }
    return got;
}

extern "C" dirent* readdir(DIR* folder) {
    using readdir_fn = dirent* (*)(DIR*);
    static auto real = reinterpret_cast<readdir_fn>(dlsym(RTLD_NEXT, "readdir"));
    catch_the_folder(dirfd(folder));
    dirent* entry = real(folder);
    if (!counting_entries) return entry;
    if (!entry) {
        ++ends_read;
        return entry;
    }
    ++entries_read;
    last_read_held_it = std::string(entry->d_name) == entry_sought;
    return entry;
}

namespace {

namespace fs = std::filesystem;

// A folder of the test's own as the working directory, holding:
//   readme.txt  Sub/ReadMe.TXT  Sub/Deep/x.doc  café  Dup.txt  dup.TXT  EXACT  exact
//   linked -> Sub  wrong -> sub
class file_names_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnett-names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = fs::current_path();
        fs::current_path(folder);
        fs::create_directories("Sub/Deep");
        for (const char* name : {"readme.txt", "Sub/ReadMe.TXT", "Sub/Deep/x.doc", "café",
                                 "Dup.txt", "dup.TXT", "EXACT", "exact"})
            std::ofstream(name) << "x";
        fs::create_directory_symlink("Sub", "linked");
        fs::create_directory_symlink("sub", "wrong");
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // The host path the walk shows for a name, or "<false>".
    static std::string host(const std::string& name, size_t size = 256) {
        std::string path(size, '\0');
        int folder_fd = -1;
        char leaf[NAME_MAX + 1];
        if (!walk_form_name(reinterpret_cast<const uint8_t*>(name.c_str()), &folder_fd, leaf,
                            sizeof leaf, path.data(), size))
            return "<false>";
        close(folder_fd);
        return path.c_str();
    }

    fs::path folder;
    fs::path previous;
};

struct name_case {
    const char* label;
    const char* typed;
    const char* path;
    friend std::ostream& operator<<(std::ostream& out, const name_case& c) {
        return out << c.label;
    }
};

class host_path_test : public file_names_test, public ::testing::WithParamInterface<name_case> {};

TEST_P(host_path_test, MapsTheTypedNameOntoTheFolder) {
    EXPECT_EQ(host(GetParam().typed), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    names, host_path_test,
    ::testing::Values(name_case{"exact", "readme.txt", "readme.txt"},
                      name_case{"case_insensitive", "README.TXT", "readme.txt"},
                      name_case{"each_component", "SUB\\README.TXT", "Sub/ReadMe.TXT"},
                      name_case{"forward_slash", "SUB/README.TXT", "Sub/ReadMe.TXT"},
                      name_case{"three_levels", "SUB\\DEEP\\X.DOC", "Sub/Deep/x.doc"},
                      name_case{"doubled_separator", "SUB\\\\README.TXT", "Sub/ReadMe.TXT"},
                      // A name that ends in a separator names a folder.
                      name_case{"trailing_separator_refused", "SUB\\", "<false>"},
                      name_case{"missing_last_kept_as_typed", "NEW.TXT", "NEW.TXT"},
                      name_case{"missing_in_a_found_folder", "SUB\\NEW.TXT", "Sub/NEW.TXT"},
                      name_case{"missing_folder_refused", "NONE\\README.TXT", "<false>"},
                      name_case{"exact_wins_over_variant", "EXACT", "EXACT"},
                      // Behind a link the walk goes on in the folder it
                      // leads to; the link's own text names it exactly.
                      name_case{"behind_a_linked_folder", "LINKED\\README.TXT",
                                "linked/ReadMe.TXT"},
                      name_case{"a_links_text_is_exact", "WRONG\\README.TXT", "<false>"},
                      name_case{"dot", ".\\README.TXT", "./readme.txt"},
                      name_case{"cp437_byte", "CAF\x82", "café"},
                      name_case{"cp437_byte_new_name", "NA\x84VE", "NAäVE"},
                      name_case{"empty", "", "<false>"},
                      // A PC's names never end in a blank: trailing blanks
                      // are dropped, of the name and of each folder in it.
                      name_case{"trailing_blank_dropped", "OUT.TXT ", "OUT.TXT"},
                      name_case{"trailing_blanks_of_a_found_name", "README.TXT   ", "readme.txt"},
                      name_case{"trailing_blank_of_a_folder", "SUB \\README.TXT", "Sub/ReadMe.TXT"},
                      name_case{"blank_inside_kept", "MY FILE.TXT ", "MY FILE.TXT"},
                      name_case{"leading_blank_kept", " LEAD.TXT", " LEAD.TXT"},
                      name_case{"blanks_after_a_separator", "SUB\\  ", "<false>"},
                      name_case{"only_blanks", "   ", "<false>"},
                      name_case{"a_folder_of_blanks", "SUB\\  \\X", "<false>"}),
    [](const auto& p) { return std::string(p.param.label); });

// Of several case variants the folder's first is taken: whichever it lists
// first, and the same one every time while the folder stays as it is.
TEST_F(file_names_test, OneOfSeveralVariantsAndAlwaysTheSame) {
    std::string first = host("DUP.TXT");
    EXPECT_TRUE(first == "Dup.txt" || first == "dup.TXT") << first;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host("DUP.TXT"), first);
}

// A lookup reads its folder's list once at most, only up to the read that
// holds the first case variant, and not at all for a name that is there
// exactly; a new name reads the list once to its end. The folder's list here
// takes more than one read.
TEST_F(file_names_test, ReadsTheFolderOnceAndOnlyAsFarAsTheFirstMatch) {
    fs::create_directory("MANY");
    for (int i = 0; i < 12000; ++i) std::ofstream("MANY/entry" + std::to_string(i)) << "";
    std::ofstream("MANY/found.txt") << "";
    long listed = 0; // "." and ".." among the entries
    DIR* dir = opendir("MANY");
    ASSERT_NE(dir, nullptr);
    while (readdir(dir)) ++listed;
    closedir(dir);
    struct lookup {
        const char* typed;
        const char* path;
        bool reads;  // the list is read at all
        bool to_end; // ... to its end
    } const lookups[] = {
        {"MANY\\found.txt", "MANY/found.txt", false, false},
        {"MANY\\FOUND.TXT", "MANY/found.txt", true, false},
        {"MANY\\NEW.TXT", "MANY/NEW.TXT", true, true},
    };
    for (const lookup& l : lookups) {
        SCOPED_TRACE(l.typed);
        entries_read = ends_read = 0;
        entry_sought = "found.txt";
        counting_entries = true;
        std::string path = host(l.typed);
        counting_entries = false;
        EXPECT_EQ(path, l.path);
        if (!l.reads) {
            EXPECT_EQ(entries_read, 0);
            continue;
        }
        EXPECT_EQ(ends_read, l.to_end ? 1 : 0);
        if (l.to_end) {
            EXPECT_EQ(entries_read, listed);
        } else {
            EXPECT_TRUE(last_read_held_it) << "read on past the variant";
            EXPECT_LE(entries_read, listed);
        }
    }
}

// Each component is looked up in the folder already open, never by its
// path again: a folder renamed and replaced while its list is read for a
// case variant is the one the walk ends in, not its replacement.
TEST_F(file_names_test, AFolderReplacedWhileItsListIsReadIsNotTheOneWalkedInto) {
    struct stat sub;
    ASSERT_EQ(stat("Sub", &sub), 0);
    folder_to_catch = sub.st_ino;
    while_its_list_is_read = [] {
        fs::rename("Sub", "Gone");
        fs::create_directory("Sub");
        std::ofstream("Sub/ReadMe.TXT") << "y";
    };
    int folder_fd = -1;
    char leaf[NAME_MAX + 1];
    char shown[256];
    bool walked = walk_form_name(reinterpret_cast<const uint8_t*>("SUB\\README.TXT"), &folder_fd,
                                 leaf, sizeof leaf, shown, sizeof shown);
    while_its_list_is_read = nullptr;
    ASSERT_TRUE(walked);
    struct stat ended_in;
    ASSERT_EQ(fstat(folder_fd, &ended_in), 0);
    close(folder_fd);
    EXPECT_EQ(ended_in.st_ino, sub.st_ino) << "the walk left the folder it looked in";
    EXPECT_STREQ(leaf, "ReadMe.TXT");
    EXPECT_STREQ(shown, "Sub/ReadMe.TXT");
}

TEST_F(file_names_test, DotDotClimbsToTheParentFolder) {
    fs::current_path("Sub");
    EXPECT_EQ(host("..\\README.TXT"), "../readme.txt");
    EXPECT_EQ(host("..\\SUB\\README.TXT"), "../Sub/ReadMe.TXT");
}

TEST_F(file_names_test, LeadingSeparatorStartsAtTheRoot) {
    std::string upper = folder.string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(host(upper + "\\README.TXT"), folder.string() + "/readme.txt");
}

TEST_F(file_names_test, PathThatDoesNotFitIsRefused) {
    EXPECT_EQ(host("SUB\\README.TXT", 14), "<false>"); // "Sub/ReadMe.TXT" needs 15
    EXPECT_EQ(host("SUB\\README.TXT", 15), "Sub/ReadMe.TXT");
}

} // namespace
