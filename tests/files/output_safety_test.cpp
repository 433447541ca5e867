// Nothing the user had is lost, whatever the output, its folder or the
// input: replaced outputs keep their hard links, owner, group, mode,
// extended attributes and ACLs; outputs that cannot be replaced by rename are
// written in place with a complete copy of the old content kept until the
// file is whole again; a named pipe is opened once and waited for with the
// box up; the record count is 64-bit. The folder cases run as an
// unprivileged user in a child process.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/exit_guard.h"
#include "files/files.h"
#include "main_flow/main_flow.h"
#include "main_flow/text_filter.h"
#include "screen/platform/pc.h"
#include "screen/scr.h"
#include "support/files.h"
#include "support/main_loop_seam.h"
#include "support/mem_pc.h"
#include "support/scr_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

void write_whole(const std::string& path, const std::string& content, mode_t mode = 0644) {
    write_file(path, content);
    chmod(path.c_str(), mode);
}

std::string lines(int count, const std::string& text) {
    std::string document;
    for (int i = 0; i < count; ++i) document += text + "\r\n";
    return document;
}

std::string records(int count, const std::string& text) {
    std::string output;
    for (int i = 0; i < count; ++i) output += record_of(text);
    return output;
}

void set_names(const char* input, const char* output) {
    std::memset(in_name, 0, sizeof in_name);
    std::memset(out_name, 0, sizeof out_name);
    std::strncpy(reinterpret_cast<char*>(in_name), input, 12);
    std::strncpy(reinterpret_cast<char*>(out_name), output, 12);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// The conversion's own files (temporary file or copy of the old content) in
// a folder.
std::vector<std::string> program_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".varnett-", 0) == 0) names.push_back(entry.path().string());
    }
    return names;
}

std::string attribute(const std::string& path, const char* name) {
    char value[4096];
    ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "<none>" : std::string(value, static_cast<size_t>(size));
}

// An access or default ACL in the kernel's xattr form: version 2, then
// entries of tag, permissions and id. Gives the owner rw, nobody r, the group
// r, the mask r, others nothing.
std::string acl_bytes() {
    struct entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const entry entries[] = {{0x01, 6, UINT32_MAX},
                             {0x02, 4, NOBODY},
                             {0x04, 4, UINT32_MAX},
                             {0x10, 4, UINT32_MAX},
                             {0x20, 0, UINT32_MAX}};
    uint32_t version = 2;
    std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
    for (const entry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    return bytes;
}

bool set_attribute(const std::string& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Runs check in a child process, which fails by returning a description; the
// child can drop its privileges or set limits without touching the test.
std::string in_child(const std::function<std::string()>& check) {
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        close(report[0]);
        std::string failure;
        try {
            failure = check();
        } catch (...) {
            failure = "the child threw";
        }
        [[maybe_unused]] ssize_t n = write(report[1], failure.data(), failure.size());
        _exit(0);
    }
    close(report[1]);
    std::string failure;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0)
        failure.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
    return failure;
}

// The child becomes nobody, in no supplementary group.
std::string become_nobody() {
    if (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0)
        return "cannot become nobody";
    return "";
}

// Writes past this many bytes fail with EFBIG: an injected write failure.
void limit_file_size(rlim_t bytes) {
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

#define CHILD_EXPECT(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) return std::string("failed: " #condition);                               \
    } while (0)

class OutputSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnett-safety-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        chmod(folder.c_str(), 0755);
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        previous_mask = umask(022);
        mem_pc_install();
        scr_reset_settings();
    }
    void TearDown() override {
        files_close_document();
        mem_pc_on_present(nullptr);
        umask(previous_mask);
        EXPECT_EQ(chdir(previous), 0);
        fs::remove_all(folder);
    }

    // Unprivileged cases need root to set up files of another user.
    bool can_switch_users() const { return geteuid() == 0; }

    // A folder that nobody may use as the spare folder ($TMPDIR).
    std::string spare_folder() {
        std::string spare = folder + "/spare";
        fs::create_directory(spare);
        chmod(spare.c_str(), 01777);
        return spare;
    }

    std::string folder;
    char previous[PATH_MAX] = {};
    mode_t previous_mask = 0;
};

// --- Identity kept by rename ---------------------------------------------------------

TEST_F(OutputSafety, AReplacedOutputKeepsItsOwnerGroupModeAndAttributes) {
    if (!VARNETT_HAVE_LINUX_XATTR)
        GTEST_SKIP() << "no extended attribute calls in this build: a replaced output keeps none";
    write_whole("IN.DOC", "new text\r\n");
    write_whole("OUT.TXT", "old\r\n", 0640);
    if (!set_attribute("OUT.TXT", "user.origin", "kept"))
        GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
    bool acl = set_attribute("OUT.TXT", "system.posix_acl_access", acl_bytes());
    if (can_switch_users()) {
        ASSERT_EQ(chown("OUT.TXT", NOBODY, NOGROUP), 0);
    }
    ASSERT_EQ(chmod("OUT.TXT", 0640), 0);
    struct stat before = stat_of("OUT.TXT");
    std::string acl_before = attribute("OUT.TXT", "system.posix_acl_access");

    set_names("IN.DOC", "OUT.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);

    EXPECT_EQ(read_file("OUT.TXT"), record_of("new text"));
    struct stat after = stat_of("OUT.TXT");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(attribute("OUT.TXT", "user.origin"), "kept");
    if (acl) {
        EXPECT_EQ(attribute("OUT.TXT", "system.posix_acl_access"), acl_before);
    }
    EXPECT_EQ(program_files(folder), std::vector<std::string>{});
}

// A folder's default ACL gives the temporary file an ACL of its own: an old
// output without one gets none.
TEST_F(OutputSafety, AReplacedOutputGetsNoAttributeItDidNotHave) {
    if (!VARNETT_HAVE_LINUX_XATTR)
        GTEST_SKIP() << "no extended attribute calls in this build: a replaced output keeps none";
    fs::create_directory("acl");
    write_whole("IN.DOC", "new text\r\n");
    write_whole("acl/OUT.TXT", "old\r\n");
    if (!set_attribute("acl", "system.posix_acl_default", acl_bytes()))
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    set_names("IN.DOC", "ACL\\OUT.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);
    EXPECT_EQ(read_file("acl/OUT.TXT"), record_of("new text"));
    EXPECT_EQ(attribute("acl/OUT.TXT", "system.posix_acl_access"), "<none>");
    EXPECT_EQ(stat_of("acl/OUT.TXT").st_mode & 07777, 0644u);
}

// --- Written in place ------------------------------------------------------------------

TEST_F(OutputSafety, AHardLinkedOutputIsWrittenInPlaceSoEveryLinkShowsTheNewText) {
    write_whole("IN.DOC", lines(3, "new text"));
    write_whole("OUT.TXT", std::string(5000, 'o'), 0640);
    ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
    struct stat before = stat_of("OUT.TXT");

    set_names("IN.DOC", "OUT.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);

    EXPECT_EQ(read_file("OUT.TXT"), records(3, "new text"));
    EXPECT_EQ(read_file("LINK.TXT"), records(3, "new text"));
    struct stat after = stat_of("OUT.TXT");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(program_files(folder), std::vector<std::string>{});
}

// At every showing of the screen while the output is written in place, a
// complete copy of the old content is on disk beside it.
TEST_F(OutputSafety, ACompleteCopyOfTheOldContentExistsWhileTheFileIsWritten) {
    std::string old_content;
    for (int i = 0; i < 40000; ++i) old_content += "old line " + std::to_string(i) + "\r\n";
    write_whole("IN.DOC", lines(30000, "new"));
    write_whole("OUT.TXT", old_content);
    ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
    std::vector<std::string> copies_seen;
    bool every_copy_complete = true;
    mem_pc_set_display_due(true);
    mem_pc_on_present([&] {
        std::vector<std::string> copies = program_files(folder);
        copies_seen.insert(copies_seen.end(), copies.begin(), copies.end());
        // Before the copy is made the output is untouched; after, the copy is whole.
        bool whole = copies.empty() ? read_file("OUT.TXT") == old_content
                                    : copies.size() == 1 && read_file(copies[0]) == old_content;
        if (!whole) every_copy_complete = false;
    });
    set_names("IN.DOC", "OUT.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::done);
    EXPECT_FALSE(copies_seen.empty());
    EXPECT_TRUE(every_copy_complete);
    EXPECT_EQ(read_file("LINK.TXT"), records(30000, "new"));
    EXPECT_EQ(program_files(folder), std::vector<std::string>{});
}

struct failure_case {
    const char* name;
    const char* input;
    convert_outcome outcome;
};

// A write past the file size limit: the old content comes back into the
// file from the copy, and the copy goes. An input that fails before any
// record was written left the file untouched: nothing is said to be put back.
TEST_F(OutputSafety, AFailedInPlaceWritePutsTheOldContentBack) {
    write_whole("IN.DOC", lines(10000, "new line"));
    fs::create_symlink("/proc/self/mem", "MEM");
    const failure_case cases[] = {
        {"write failure", "IN.DOC", convert_outcome::write_error_restored},
        {"read failure before any record", "MEM", convert_outcome::read_error},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old_content = lines(50, "the old output");
        write_whole("OUT.TXT", old_content, 0640);
        fs::remove("LINK.TXT");
        ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
        EXPECT_EQ(in_child([&] {
                      limit_file_size(100000);
                      set_names(c.input, "OUT.TXT");
                      CHILD_EXPECT(convert_document() == c.outcome);
                      return std::string();
                  }),
                  "");
        EXPECT_EQ(read_file("OUT.TXT"), old_content);
        EXPECT_EQ(read_file("LINK.TXT"), old_content);
        EXPECT_EQ(stat_of("OUT.TXT").st_mode & 07777, 0640u);
        EXPECT_EQ(program_files(folder), std::vector<std::string>{});
    }
}

// Should even the copy fail to come back (here it was cut short behind the
// program's back), the copy stays and row 25 names it.
TEST_F(OutputSafety, AnOldContentThatCannotBePutBackStaysInItsCopyNamedOnRow25) {
    write_whole("IN.DOC", lines(10000, "new line"));
    write_whole("OUT.TXT", lines(50, "the old output"));
    ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
    std::string row;
    std::string kept;
    EXPECT_EQ(in_child([&] {
                  limit_file_size(100000);
                  mem_pc_set_display_due(true);
                  mem_pc_on_present([&] {
                      for (const std::string& copy : program_files(folder))
                          truncate(copy.c_str(), 0);
                  });
                  set_names("IN.DOC", "OUT.TXT");
                  CHILD_EXPECT(convert_document() == convert_outcome::restore_failed);
                  std::string path = files_left_behind_path();
                  CHILD_EXPECT(access(path.c_str(), F_OK) == 0);
                  CHILD_EXPECT(path.find("/.varnett-") != std::string::npos);
                  show_conversion_failure(convert_outcome::restore_failed);
                  std::string status = mem_pc_row_text(25);
                  CHILD_EXPECT(status.find(" OUTPUT Damaged, Old Text in ") != std::string::npos);
                  CHILD_EXPECT(status.find(fs::path(path).filename().string()) !=
                               std::string::npos);
                  CHILD_EXPECT(mem_pc_attr(80, 25) == WHITE_ON_RED || status.size() == 80);
                  return std::string();
              }),
              "");
    EXPECT_EQ(program_files(folder).size(), 1u);
}

// --- Folders the user may not rename in, as an unprivileged user ---------------------------

struct folder_case {
    const char* name;
    mode_t folder_mode;
    bool nobodys;       // the folder and the file are nobody's own, else root's
    bool hard_link;     // the file has a second name, LINK.TXT
    bool attribute;     // the file carries user.origin
    bool in_place;      // the file must be written in place
    bool copy_in_spare; // the copy of the old content goes to $TMPDIR
    friend void PrintTo(const folder_case& c, std::ostream* out) { *out << c.name; }
};

class FolderCases : public OutputSafety, public ::testing::WithParamInterface<folder_case> {
  protected:
    // docs/OUT.TXT of 0666 with the old content, as the case says.
    void make_output(const std::string& old_content) {
        const folder_case& c = GetParam();
        spare = spare_folder();
        fs::create_directory("docs");
        write_whole("docs/OUT.TXT", old_content, 0666);
        if (c.hard_link) {
            ASSERT_EQ(link("docs/OUT.TXT", "docs/LINK.TXT"), 0);
        }
        if (c.attribute) {
            ASSERT_TRUE(set_attribute("docs/OUT.TXT", "user.origin", "kept"))
                << "this file system takes no user attributes";
        }
        if (c.nobodys) {
            ASSERT_EQ(chown("docs/OUT.TXT", NOBODY, NOGROUP), 0);
            ASSERT_EQ(chown("docs", NOBODY, NOGROUP), 0);
        }
        ASSERT_EQ(chmod("docs/OUT.TXT", 0666), 0);
        ASSERT_EQ(chmod("docs", GetParam().folder_mode), 0);
        before = stat_of("docs/OUT.TXT");
    }

    // The file holds content under each of its names, with its owner, mode
    // and attribute as before, and none of the program's files is left.
    void check_output(const std::string& content) {
        const folder_case& c = GetParam();
        EXPECT_EQ(read_file("docs/OUT.TXT"), content);
        if (c.hard_link) {
            EXPECT_EQ(read_file("docs/LINK.TXT"), content);
        }
        struct stat after = stat_of("docs/OUT.TXT");
        if (c.in_place) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.attribute) {
            EXPECT_EQ(attribute("docs/OUT.TXT", "user.origin"), "kept");
        }
        EXPECT_EQ(program_files(folder + "/docs"), std::vector<std::string>{});
        EXPECT_EQ(program_files(spare), std::vector<std::string>{});
    }

    std::string spare;
    struct stat before {};
};

// Converted by nobody: where the folder lets nobody rename over the file and
// every attribute can be copied, by rename; otherwise in place, with the copy
// of the old content beside the file or in $TMPDIR while it is written.
TEST_P(FolderCases, TheOutputGetsTheNewTextAndKeepsWhatItWas) {
    if (!can_switch_users()) GTEST_SKIP() << "needs root to make another user's files";
    const folder_case& c = GetParam();
    if (c.attribute && !c.in_place && !VARNETT_HAVE_LINUX_XATTR)
        GTEST_SKIP() << "no extended attribute calls in this build: a replaced output keeps none";
    write_whole("IN.DOC", lines(3, "new text"), 0644);
    ASSERT_NO_FATAL_FAILURE(make_output(lines(20, "old text")));
    std::string program_folder = c.copy_in_spare ? spare : folder + "/docs";
    EXPECT_EQ(in_child([&] {
                  std::string failure = become_nobody();
                  if (!failure.empty()) return failure;
                  setenv("TMPDIR", spare.c_str(), 1);
                  size_t seen = 0;
                  mem_pc_set_display_due(true);
                  mem_pc_on_present([&] { seen += program_files(program_folder).size(); });
                  set_names("IN.DOC", "DOCS\\OUT.TXT");
                  CHILD_EXPECT(convert_document() == convert_outcome::done);
                  CHILD_EXPECT(seen > 0);
                  return std::string();
              }),
              "");
    check_output(records(3, "new text"));
}

// The same with a write failing part way: the old content under every name.
TEST_P(FolderCases, AFailedWriteLeavesTheOldContent) {
    if (!can_switch_users()) GTEST_SKIP() << "needs root to make another user's files";
    const folder_case& c = GetParam();
    const std::string old_content = lines(20, "old text");
    write_whole("IN.DOC", lines(10000, "new text"), 0644);
    ASSERT_NO_FATAL_FAILURE(make_output(old_content));
    convert_outcome expected =
        c.in_place ? convert_outcome::write_error_restored : convert_outcome::write_error;
    EXPECT_EQ(in_child([&] {
                  std::string failure = become_nobody();
                  if (!failure.empty()) return failure;
                  setenv("TMPDIR", spare.c_str(), 1);
                  limit_file_size(100000);
                  set_names("IN.DOC", "DOCS\\OUT.TXT");
                  CHILD_EXPECT(convert_document() == expected);
                  return std::string();
              }),
              "");
    check_output(old_content);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderCases,
    ::testing::Values(
        folder_case{"StickyWorldWritable", 01777, false, false, false, true, false},
        folder_case{"NotWritable", 0755, false, false, false, true, true},
        // Writable, but a rename would make the file nobody's.
        folder_case{"WritableWithAnotherUsersFile", 0777, false, false, false, true, false},
        folder_case{"OwnFileWithAnAttribute", 0755, true, false, true, false, false},
        folder_case{"OwnFileWithAHardLinkAndAnAttribute", 0755, true, true, true, true, false},
        folder_case{"HardLinkInANotWritableFolder", 0555, true, true, true, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Refusals come before anything is touched: a new file in a folder the user
// may not write, and a file that must be written in place but cannot be read
// for its copy.
TEST_F(OutputSafety, WhatCannotBeWrittenSafelyIsRefusedBeforeAnythingIsTouched) {
    if (!can_switch_users()) GTEST_SKIP() << "needs root to make another user's files";
    std::string spare = spare_folder();
    fs::create_directory("docs");
    write_whole("IN.DOC", "new\r\n", 0644);
    write_whole("docs/WONLY.TXT", "old\r\n", 0222);
    ASSERT_EQ(chmod("docs", 0755), 0);
    EXPECT_EQ(in_child([&] {
                  std::string failure = become_nobody();
                  if (!failure.empty()) return failure;
                  setenv("TMPDIR", spare.c_str(), 1);
                  for (const char* name : {"DOCS\\NEW.TXT", "DOCS\\WONLY.TXT"}) {
                      set_names("IN.DOC", name);
                      CHILD_EXPECT(convert_document() == convert_outcome::output_cant_open);
                  }
                  return std::string();
              }),
              "");
    EXPECT_FALSE(fs::exists("docs/NEW.TXT"));
    EXPECT_EQ(read_file("docs/WONLY.TXT"), "old\r\n");
    EXPECT_EQ(program_files(spare), std::vector<std::string>{});
}

// --- Shared folders: another user's links and files --------------------------------------

// Neither root, nor nobody, nor the owner of any folder here.
constexpr uid_t ANOTHER_USER = 4321;

enum class shared_name { link_to_own_file, file, link_to_own_folder };

struct shared_case {
    const char* name;
    bool as_root;       // the runner is root, else nobody
    mode_t folder_mode; // of SHARED, root's own
    shared_name kind;   // what S\OUT.TXT (or the folder S\D) is
    uid_t owner;        // of that link or file
    bool written;       // the conversion goes ahead
};
// Named in the listing of the cases by its name alone.
void PrintTo(const shared_case& c, std::ostream* out) {
    *out << c.name;
}

class SharedFolderCases : public OutputSafety, public ::testing::WithParamInterface<shared_case> {};

// In a sticky world-writable folder a link is followed only when it is the
// runner's own or the folder owner's, and another user's file is not written
// into, root or not; elsewhere both are as before. A refusal touches nothing.
TEST_P(SharedFolderCases, AnotherUsersLinkOrFileIsNeverWrittenThrough) {
    if (!can_switch_users()) GTEST_SKIP() << "needs root to make another user's files";
    const shared_case& c = GetParam();
    uid_t runner = c.as_root ? 0 : NOBODY;
    const std::string old_content = "the runner's own\r\n";
    write_whole("IN.DOC", lines(2, "a private document"), 0644);
    fs::create_directory("p");
    fs::create_directory("s");
    write_whole("p/MINE.TXT", old_content, 0644);
    ASSERT_EQ(chown("p", runner, runner == 0 ? 0 : NOGROUP), 0);
    ASSERT_EQ(chown("p/MINE.TXT", runner, runner == 0 ? 0 : NOGROUP), 0);
    ASSERT_EQ(chmod("s", c.folder_mode), 0);
    // s is the shared folder, p the runner's own (names fit the form's 12).
    std::string planted = "s/OUT.TXT";
    const char* typed = "S\\OUT.TXT";
    if (c.kind == shared_name::file) {
        write_whole(planted, old_content, 0666);
        ASSERT_EQ(chown(planted.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    } else if (c.kind == shared_name::link_to_own_file) {
        ASSERT_EQ(symlink("../p/MINE.TXT", planted.c_str()), 0);
        ASSERT_EQ(lchown(planted.c_str(), c.owner, c.owner), 0);
    } else {
        planted = "s/D";
        typed = "S\\D\\NEW";
        ASSERT_EQ(symlink("../p", planted.c_str()), 0);
        ASSERT_EQ(lchown(planted.c_str(), c.owner, c.owner), 0);
    }
    struct stat planted_before {};
    lstat(planted.c_str(), &planted_before);

    convert_outcome expected =
        c.written ? convert_outcome::done : convert_outcome::output_cant_open;
    EXPECT_EQ(in_child([&] {
                  if (!c.as_root) {
                      std::string failure = become_nobody();
                      if (!failure.empty()) return failure;
                  }
                  set_names("IN.DOC", typed);
                  CHILD_EXPECT(convert_document() == expected);
                  return std::string();
              }),
              "");

    struct stat planted_after {};
    ASSERT_EQ(lstat(planted.c_str(), &planted_after), 0);
    if (!c.written || c.kind != shared_name::file) {
        EXPECT_EQ(planted_after.st_ino, planted_before.st_ino) << "the planted name stays";
        EXPECT_EQ(planted_after.st_uid, planted_before.st_uid);
    }
    std::string new_content = records(2, "a private document");
    std::string written_file = c.kind == shared_name::file               ? planted
                               : c.kind == shared_name::link_to_own_file ? "p/MINE.TXT"
                                                                         : "p/NEW";
    if (c.written) {
        EXPECT_EQ(read_file(written_file), new_content);
    } else {
        EXPECT_EQ(read_file("p/MINE.TXT"), old_content);
        if (c.kind == shared_name::file) {
            EXPECT_EQ(read_file(planted), old_content);
        }
        EXPECT_FALSE(fs::exists("p/NEW"));
    }
    EXPECT_EQ(program_files(folder + "/s"), std::vector<std::string>{});
    EXPECT_EQ(program_files(folder + "/p"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Shared, SharedFolderCases,
    ::testing::Values(
        shared_case{"LinkOfAnotherUser", false, 01777, shared_name::link_to_own_file, ANOTHER_USER,
                    false},
        shared_case{"LinkOfAnotherUserAsRoot", true, 01777, shared_name::link_to_own_file,
                    ANOTHER_USER, false},
        shared_case{"FolderLinkOfAnotherUser", false, 01777, shared_name::link_to_own_folder,
                    ANOTHER_USER, false},
        shared_case{"LinkOfTheRunner", false, 01777, shared_name::link_to_own_file, NOBODY, true},
        shared_case{"LinkOfTheFolderOwner", false, 01777, shared_name::link_to_own_file, 0, true},
        shared_case{"LinkOfAnotherUserInAFolderNotSticky", false, 0777,
                    shared_name::link_to_own_file, ANOTHER_USER, true},
        shared_case{"FileOfAnotherUser", false, 01777, shared_name::file, ANOTHER_USER, false},
        shared_case{"FileOfAnotherUserAsRoot", true, 01777, shared_name::file, ANOTHER_USER, false},
        shared_case{"FileOfTheRunner", false, 01777, shared_name::file, NOBODY, true},
        shared_case{"FileOfAnotherUserInAFolderNotSticky", false, 0777, shared_name::file,
                    ANOTHER_USER, true}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The document behind a link in a shared folder ----------------------------------------

struct document_link_case {
    const char* name;
    bool as_root;       // the runner is root, else nobody
    mode_t folder_mode; // of S, root's own
    uid_t owner;        // of the link S/NOTE.DOC
    bool opened;        // the document is read
    friend void PrintTo(const document_link_case& c, std::ostream* out) { *out << c.name; }
};

class DocumentLinkCases : public OutputSafety,
                          public ::testing::WithParamInterface<document_link_case> {};

// The document is opened by the same walk as the output: in a sticky
// world-writable folder a link is followed only when it is the runner's own
// or the folder owner's, root or not, whatever the kernel's own setting. A
// refused document is never read, and no output is made from it.
TEST_P(DocumentLinkCases, AnotherUsersLinkToTheDocumentIsNotFollowed) {
    if (!can_switch_users()) GTEST_SKIP() << "needs root to make another user's links";
    const document_link_case& c = GetParam();
    fs::create_directory("p");
    fs::create_directory("s");
    ASSERT_EQ(chmod("s", c.folder_mode), 0);
    // Root's secret is readable by root alone; nobody's cases read a file of
    // nobody's own.
    write_whole("p/SECRET.DOC", lines(2, "the secret"), c.as_root ? 0600 : 0644);
    if (!c.as_root) {
        ASSERT_EQ(chown("p/SECRET.DOC", NOBODY, NOGROUP), 0);
    }
    ASSERT_EQ(symlink("../p/SECRET.DOC", "s/NOTE.DOC"), 0);
    ASSERT_EQ(lchown("s/NOTE.DOC", c.owner, c.owner), 0);
    fs::create_directory("out");
    ASSERT_EQ(chown("out", c.as_root ? 0 : NOBODY, c.as_root ? 0 : NOGROUP), 0);

    convert_outcome expected = c.opened ? convert_outcome::done : convert_outcome::input_cant_open;
    EXPECT_EQ(in_child([&] {
                  if (!c.as_root) {
                      std::string failure = become_nobody();
                      if (!failure.empty()) return failure;
                  }
                  set_names("S\\NOTE.DOC", "OUT\\NEW.TXT");
                  CHILD_EXPECT(files_open_document(in_name) == c.opened);
                  CHILD_EXPECT(convert_document() == expected);
                  return std::string();
              }),
              "");
    if (c.opened) {
        EXPECT_EQ(read_file("out/NEW.TXT"), records(2, "the secret"));
    } else {
        EXPECT_FALSE(fs::exists("out/NEW.TXT"));
    }
    EXPECT_EQ(program_files(folder + "/out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Document, DocumentLinkCases,
    ::testing::Values(
        document_link_case{"LinkOfAnotherUserAsRoot", true, 01777, ANOTHER_USER, false},
        document_link_case{"LinkOfAnotherUser", false, 01777, ANOTHER_USER, false},
        document_link_case{"LinkOfTheRunner", false, 01777, NOBODY, true},
        document_link_case{"LinkOfTheFolderOwner", false, 01777, 0, true},
        document_link_case{"LinkOfTheFolderOwnerAsRoot", true, 01777, 0, true},
        document_link_case{"LinkOfAnotherUserInAFolderNotSticky", false, 0777, ANOTHER_USER, true}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The output changed by another program during the conversion ------------------------

struct change_case {
    const char* name;
    bool exists;    // OUT.TXT is there at the check
    bool hard_link; // ... with a second name, so it is written in place
    void (*change)();
    bool late = false; // made once records were written, else before the first
};
// Named in the listing of the cases by its name alone.
void PrintTo(const change_case& c, std::ostream* out) {
    *out << c.name;
}

// Another program saves its own OUT.TXT by rename, with a hard link and an
// attribute of its own.
void save_by_rename() {
    write_file("THEIRS.TMP", "their text\r\n");
    link("THEIRS.TMP", "THEIRS.LNK");
    setxattr("THEIRS.TMP", "user.origin", "theirs", 6, 0);
    rename("THEIRS.TMP", "OUT.TXT");
}
void save_in_place() {
    write_file("OUT.TXT", "their text\r\n");
}
void add_a_link() {
    link("OUT.TXT", "THEIRS.LNK");
}
void create_it() {
    write_file("OUT.TXT", "their text\r\n");
}

class ChangedOutputCases : public OutputSafety,
                           public ::testing::WithParamInterface<change_case> {};

// The output is compared with what the check saw just before it is renamed
// over, or first written in place: another program's file stays exactly as
// that program left it, the program's own files go, and row 25 says so.
TEST_P(ChangedOutputCases, AnotherProgramsFileIsNotReplaced) {
    const change_case& c = GetParam();
    // A late change comes with the third showing of the screen, once the
    // first of two reads of the document was written.
    write_whole("IN.DOC", c.late ? lines(300000, "new") : lines(3000, "new text"));
    if (c.exists) write_whole("OUT.TXT", lines(5, "old text"));
    if (c.hard_link) {
        ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
    }
    bool changed = false;
    int presents = 0;
    struct stat theirs {};
    mem_pc_set_display_due(true);
    mem_pc_on_present([&] {
        if (changed || (c.late && ++presents < 3)) return;
        changed = true;
        c.change();
        stat("OUT.TXT", &theirs);
    });
    set_names("IN.DOC", "OUT.TXT");
    ASSERT_EQ(convert_document(), convert_outcome::output_changed);
    ASSERT_TRUE(changed);

    struct stat now = stat_of("OUT.TXT");
    EXPECT_EQ(now.st_ino, theirs.st_ino);
    EXPECT_EQ(now.st_nlink, theirs.st_nlink);
    // A file the records went into got its old content back: its change time moved.
    if (!c.late || c.change == save_by_rename) {
        EXPECT_EQ(now.st_ctim.tv_nsec, theirs.st_ctim.tv_nsec);
    }
    if (c.late && c.change == add_a_link) {
        EXPECT_EQ(read_file("OUT.TXT"), lines(5, "old text"));
    }
    if (c.change == save_by_rename) {
        EXPECT_EQ(read_file("OUT.TXT"), "their text\r\n");
        EXPECT_EQ(attribute("OUT.TXT", "user.origin"), "theirs");
    }
    if (c.hard_link) {
        EXPECT_EQ(read_file("LINK.TXT"),
                  c.change == save_in_place ? "their text\r\n" : lines(5, "old text"));
    }
    EXPECT_EQ(program_files(folder), std::vector<std::string>{});
    show_conversion_failure(convert_outcome::output_changed);
    EXPECT_EQ(mem_pc_row_text(25, 42, 76), " OUTPUT File Changed, Not Replaced ");
    EXPECT_EQ(mem_pc_attr(42, 25), WHITE_ON_RED);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedOutputCases,
    ::testing::Values(change_case{"SavedByRenameMeanwhile", true, false, save_by_rename},
                      change_case{"SavedInPlaceMeanwhile", true, false, save_in_place},
                      change_case{"LinkedMeanwhile", true, false, add_a_link},
                      change_case{"CreatedMeanwhile", false, false, create_it},
                      change_case{"InPlaceSavedByRenameMeanwhile", true, true, save_by_rename},
                      change_case{"InPlaceSavedInPlaceMeanwhile", true, true, save_in_place},
                      change_case{"InPlaceSavedByRenameWhileWritten", true, true, save_by_rename,
                                  true},
                      change_case{"InPlaceLinkedWhileWritten", true, true, add_a_link, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Another program opens an output being written in place (behind a hard
// link) and writes its own 120 bytes into it, truncating it first or not.
struct in_place_writer_case {
    const char* name;
    int open_flags;
    std::string (*holds)(const std::string& old_content, const std::string& theirs);
    friend void PrintTo(const in_place_writer_case& c, std::ostream* out) { *out << c.name; }
};

class InPlaceWriterCases : public OutputSafety,
                           public ::testing::WithParamInterface<in_place_writer_case> {};

// Whether the other program sits in its open (held by the lease) or has
// already ended: only then has it met the conversion, however slowly it was
// scheduled on a busy machine. An ended program is reaped, its status kept.
bool other_met_the_output(pid_t other, int* status) {
    for (int tries = 0; tries < 10000; ++tries) {
        if (waitpid(other, status, WNOHANG) == other) return true;
        std::ifstream syscall("/proc/" + std::to_string(other) + "/syscall");
        long number = -1;
        if (syscall >> number && (number == SYS_openat || number == SYS_open)) return true;
        usleep(1000);
    }
    return false;
}

// The other program waits in its open while the conversion stops and puts
// the old content back; then its bytes land on the old content as if the
// conversion had never run. Nothing of the records is mixed in, row 25 says
// the output changed, and every name of the file shows the same.
TEST_P(InPlaceWriterCases, AnotherProgramsWriteIsNeverMergedWithTheRecords) {
    if (!VARNETT_HAVE_LEASES)
        GTEST_SKIP() << "no write leases in this build: another program's open is not held off";
    const in_place_writer_case& c = GetParam();
    const std::string old_content = lines(20000, "the old text");
    const std::string theirs(120, 'T');
    write_whole("IN.DOC", lines(300000, "new"));
    write_whole("OUT.TXT", old_content);
    ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
    pid_t other = -1;
    int presents = 0;
    int status = -1;
    bool met = false;
    mem_pc_set_display_due(true);
    mem_pc_on_present([&] {
        if (other >= 0 || ++presents < 3) return;
        other = fork();
        if (other == 0) {
            // Another program holds none of this one's descriptors.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            int fd = open("OUT.TXT", O_WRONLY | c.open_flags);
            bool wrote = fd >= 0 && write(fd, theirs.data(), theirs.size()) == 120;
            _exit(wrote && close(fd) == 0 ? 0 : 1);
        }
        met = other_met_the_output(other, &status);
    });
    set_names("IN.DOC", "OUT.TXT");
    EXPECT_EQ(convert_document(), convert_outcome::output_changed);
    mem_pc_on_present(nullptr);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(met) << "the other program never reached its open";
    if (status == -1) {
        ASSERT_EQ(waitpid(other, &status, 0), other);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other program wrote";
    std::string expected = c.holds(old_content, theirs);
    EXPECT_EQ(read_file("OUT.TXT"), expected) << "no record in the file";
    EXPECT_EQ(read_file("LINK.TXT"), expected);
    EXPECT_EQ(program_files(folder), std::vector<std::string>{});
    show_conversion_failure(convert_outcome::output_changed);
    EXPECT_EQ(mem_pc_row_text(25, 42, 76), " OUTPUT File Changed, Not Replaced ");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, InPlaceWriterCases,
    ::testing::Values(
        in_place_writer_case{"Truncating", O_TRUNC,
                             [](const std::string&, const std::string& theirs) { return theirs; }},
        in_place_writer_case{"Overwriting", 0,
                             [](const std::string& old_content, const std::string& theirs) {
                                 return theirs + old_content.substr(theirs.size());
                             }}),
    [](const auto& test) { return std::string(test.param.name); });

// The folder renamed during the conversion: the output lands in it under its
// new name, and nothing of the program's is left in either place.
TEST_F(OutputSafety, AFolderRenamedDuringTheConversionGetsTheOutput) {
    for (bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "in place" : "by rename");
        fs::remove_all("docs");
        fs::remove_all("moved");
        fs::create_directory("docs");
        write_whole("IN.DOC", lines(3000, "new text"));
        write_whole("docs/OUT.TXT", lines(5, "old text"));
        if (hard_link) {
            ASSERT_EQ(link("docs/OUT.TXT", "docs/LINK.TXT"), 0);
        }
        bool moved = false;
        mem_pc_set_display_due(true);
        mem_pc_on_present([&] {
            if (!moved) moved = rename("docs", "moved") == 0;
        });
        set_names("IN.DOC", "DOCS\\OUT.TXT");
        ASSERT_EQ(convert_document(), convert_outcome::done);
        ASSERT_TRUE(moved);
        EXPECT_EQ(read_file("moved/OUT.TXT"), records(3000, "new text"));
        if (hard_link) {
            EXPECT_EQ(read_file("moved/LINK.TXT"), records(3000, "new text"));
        }
        EXPECT_FALSE(fs::exists("docs"));
        EXPECT_EQ(program_files(folder + "/moved"), std::vector<std::string>{});
        EXPECT_EQ(program_files(folder), std::vector<std::string>{});
        mem_pc_on_present(nullptr);
    }
}

// --- A signal during the conversion --------------------------------------------------------

// What the signal path runs, from the middle of a conversion: the exit
// guard, then the line on standard error (caught here in a pipe).
std::string notice_after_ending(const std::function<void()>& end) {
    int lines_out[2];
    if (pipe(lines_out) != 0) return "<no pipe>";
    int saved = dup(STDERR_FILENO);
    dup2(lines_out[1], STDERR_FILENO);
    end();
    pc_run_exit_notice();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(lines_out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(lines_out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(lines_out[0]);
    return text;
}

struct ending_case {
    const char* name;
    bool hard_link; // written in place
    bool cut_copy;  // the copy is cut short behind the program's back
    const char* notice_end;
    friend void PrintTo(const ending_case& c, std::ostream* out) { *out << c.name; }
};

class EndingCases : public OutputSafety, public ::testing::WithParamInterface<ending_case> {};

TEST_P(EndingCases, TheOutputIsLeftAsItWasAndTheLineSaysSo) {
    const ending_case& c = GetParam();
    const std::string old_content = lines(100, "the old output");
    write_whole("IN.DOC", lines(300000, "new"));
    write_whole("OUT.TXT", old_content);
    if (c.hard_link) {
        ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
    }
    int presents = 0;
    mem_pc_set_display_due(true);
    mem_pc_on_present([&] {
        if (++presents < 3) return;
        if (c.cut_copy)
            for (const std::string& copy : program_files(folder)) truncate(copy.c_str(), 0);
        mem_pc_device().end_program(pc_end::hangup); // runs the exit guard, then throws
    });
    set_names("IN.DOC", "OUT.TXT");
    std::string notice = notice_after_ending([] {
        try {
            convert_document();
        } catch (const mem_pc_program_ended&) {
        }
    });
    files_close_document();

    EXPECT_EQ(notice.rfind("varnett: the conversion was stopped; the output file OUT.TXT ", 0), 0u)
        << notice;
    EXPECT_NE(notice.find(c.notice_end), std::string::npos) << notice;
    if (c.cut_copy) {
        ASSERT_EQ(program_files(folder).size(), 1u);
        std::string copy_name = fs::path(program_files(folder)[0]).filename().string();
        EXPECT_NE(notice.find("/" + copy_name + "\n"), std::string::npos) << notice;
        return;
    }
    EXPECT_EQ(read_file("OUT.TXT"), old_content);
    EXPECT_EQ(program_files(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndingCases,
    ::testing::Values(ending_case{"ByRename", false, false, " was left as it was\n"},
                      ending_case{"InPlace", true, false, " was left as it was\n"},
                      ending_case{"InPlaceCopyLost", true, true,
                                  " may be incomplete, its old content is in "}),
    [](const auto& test) { return std::string(test.param.name); });

// No conversion under way, no line. A conversion whose output was written
// (by rename, or in place behind a hard link) but not yet told on row 25
// says so; once row 25 has told it, nothing more is said.
TEST_F(OutputSafety, NoLineWithoutAConversionUnderWay) {
    for (bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "in place" : "by rename");
        write_whole("IN.DOC", "new\r\n");
        write_whole("OUT.TXT", "old\r\n");
        unlink("LINK.TXT");
        if (hard_link) {
            ASSERT_EQ(link("OUT.TXT", "LINK.TXT"), 0);
        }
        set_names("IN.DOC", "OUT.TXT");
        ASSERT_EQ(convert_document(), convert_outcome::done);
        EXPECT_EQ(notice_after_ending([] { pc_run_exit_cleanup(); }),
                  "varnett: the output file OUT.TXT was written before the program was stopped\n");
        EXPECT_EQ(read_file("OUT.TXT"), record_of("new"));
        EXPECT_EQ(program_files(folder), std::vector<std::string>{});

        ASSERT_EQ(convert_document(), convert_outcome::done);
        files_conversion_reported();
        EXPECT_EQ(notice_after_ending([] { pc_run_exit_cleanup(); }), "");
    }
}

// --- A named pipe as the document ------------------------------------------------------------

// A writer that waits in its open for a reader wakes at the validation's open.
// The validation keeps the pipe open for the conversion, so the writer never
// finds it without a reader (which would kill it with SIGPIPE).
TEST_F(OutputSafety, AWriterWokenByTheValidationIsNeverCutOff) {
    ASSERT_EQ(mkfifo("PIPE", 0644), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        signal(SIGPIPE, SIG_DFL);
        int fd = open("PIPE", O_WRONLY);
        std::string text = lines(3, "from the writer");
        bool whole =
            fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(whole ? 0 : 1);
    }
    set_names("PIPE", "OUT.TXT");
    open_document_and_check_names();
    ASSERT_FALSE(in_bad);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(convert_document(), convert_outcome::done);
    EXPECT_EQ(read_file("OUT.TXT"), records(3, "from the writer"));
}

volatile sig_atomic_t alarms;
void count_alarm(int) {
    alarms = alarms + 1;
}

// A pipe without a writer: the box shows 0 while the conversion waits; a
// signal that cuts the wait short (as a resize does) is no failure; the
// writer that comes late is read to its end.
TEST_F(OutputSafety, APipeWithoutAWriterIsWaitedForWithTheBoxUp) {
    ASSERT_EQ(mkfifo("PIPE", 0644), 0);
    struct sigaction action = {}, before = {};
    action.sa_handler = count_alarm; // no SA_RESTART: the wait is interrupted
    sigaction(SIGALRM, &action, &before);
    alarms = 0;
    std::string box_row, count_row;
    int writes = 0;
    // The fake clock stands still while the pipe is waited for: every chance
    // to show the screen takes it.
    mem_pc_set_display_due(true);
    mem_pc_on_present([&] {
        if (box_row.empty()) {
            box_row = mem_pc_row_text(18, 29, 50);
            count_row = mem_pc_row_text(19, 27, 44);
            struct itimerval soon = {{0, 0}, {0, 20000}};
            setitimer(ITIMER_REAL, &soon, nullptr);
            return;
        }
        if (alarms == 0 || writes++ > 0) return;
        int fd = open("PIPE", O_WRONLY | O_NONBLOCK);
        std::string text = lines(2, "late");
        [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
        close(fd);
    });
    set_names("PIPE", "OUT.TXT");
    open_document_and_check_names();
    ASSERT_FALSE(in_bad);
    convert_outcome outcome = convert_document();
    sigaction(SIGALRM, &before, nullptr);

    EXPECT_EQ(outcome, convert_outcome::done);
    EXPECT_EQ(box_row, "CONVERSION in progress");
    EXPECT_EQ(count_row, std::string(11, ' ') + "0 lines");
    EXPECT_GE(alarms, 1);
    EXPECT_EQ(read_file("OUT.TXT"), records(2, "late"));
}

// A writer that sends one line a millisecond: the box shows the count as it
// grows, at most once a display interval, as for a file, not once a line.
TEST_F(OutputSafety, APipeWrittenALineAMillisecondIsShownOnceADisplayInterval) {
    ASSERT_EQ(mkfifo("PIPE", 0644), 0);
    constexpr int LINES = 400;
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = open("PIPE", O_WRONLY);
        std::string line = lines(1, "one line a millisecond");
        for (int i = 0; i < LINES; ++i) {
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
            usleep(1000);
        }
        _exit(0);
    }
    set_names("PIPE", "OUT.TXT");
    open_document_and_check_names();
    ASSERT_FALSE(in_bad);
    mem_pc_display_on_real_time();
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(convert_document(), convert_outcome::done);
    long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file("OUT.TXT"), records(LINES, "one line a millisecond"));

    const std::vector<mem_pc_frame>& frames = mem_pc_frames();
    ASSERT_GE(frames.size(), 2u) << "the count was shown while the pipe was written";
    EXPECT_LE(static_cast<long long>(frames.size()), took_ms / 50 + 2)
        << frames.size() << " frames in " << took_ms << " ms";
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].at_ms - frames[i - 1].at_ms, 50) << "frames " << i - 1 << ", " << i;
}

// --- Counts past 2^31 ------------------------------------------------------------------------

struct count_case {
    int64_t count;
    const char* shown; // columns 27 to 52 of row 19, 26 cells
};

TEST_F(OutputSafety, TheCounterLineShowsEveryCountReadably) {
    const count_case cases[] = {
        {0, "           0 lines        "},
        {2147483648LL, "  2147483648 lines        "},
        {9999999999LL, "  9999999999 lines        "},
        {999999999999LL, "999999999999 lines        "},
        {1000000000000LL, "1000000000000 lines       "},
        {INT64_MAX, "9223372036854775807 lines "},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.count);
        show_progress_box();
        show_record_count(c.count);
        EXPECT_EQ(mem_pc_row_text(19, 27, 52), c.shown);
        EXPECT_EQ(mem_pc_glyph(26, 19), 0xB3); // the frame stays
        EXPECT_EQ(mem_pc_glyph(53, 19), 0xB3);
    }
}

// A document of 2^31 + 100 empty lines, read from memory, its records thrown
// away by a writer that only counts them: the count goes past 2^31 without
// wrapping.
long long lf_left;
uint8_t line_feeds[FILTER_READ_SIZE];
long long bytes_taken;
int64_t last_progress;
bool progress_went_back;

long feed_line_feeds(uint8_t* buffer, size_t size) {
    size_t count = static_cast<long long>(size) < lf_left ? size : static_cast<size_t>(lf_left);
    std::memcpy(buffer, line_feeds, count);
    lf_left -= static_cast<long long>(count);
    return static_cast<long>(count);
}
bool count_bytes(const uint8_t*, size_t size) {
    bytes_taken += static_cast<long long>(size);
    return true;
}
void note_progress(int64_t records_so_far) {
    if (records_so_far < last_progress) progress_went_back = true;
    last_progress = records_so_far;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

TEST(RecordCount, GoesPastTwoToTheThirtyFirstWithoutWrapping) {
    if (SANITIZED) GTEST_SKIP() << "2^31 records take minutes under the sanitizers";
    const long long total = (1LL << 31) + 100;
    std::memset(line_feeds, '\n', sizeof line_feeds);
    lf_left = total;
    bytes_taken = 0;
    last_progress = 0;
    progress_went_back = false;
    const text_filter_io io = {feed_line_feeds, count_bytes, note_progress};
    int64_t count = 0;
    ASSERT_EQ(filter_document(io, FILTER_READ_SIZE, &count), filter_result::done);
    EXPECT_EQ(count, total);
    EXPECT_EQ(last_progress, total);
    EXPECT_FALSE(progress_went_back);
    EXPECT_EQ(bytes_taken, total * RECORD_BYTES);
}

} // namespace
