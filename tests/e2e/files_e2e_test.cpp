// The real program in a real terminal (tmux) with the files around it: every
// signal that ends a process, at the form and during a conversion from a
// slow pipe; devices typed as the document; a pipe waited for through a
// resize and a writer that comes late or waits before the validation; the
// flush to disk before the rename, seen through strace; hard links and
// attributes of a replaced output; file size limits; an output another
// program saved meanwhile; a folder renamed meanwhile; another user's link and file in a shared folder,
// the program run by nobody; a name typed with trailing blanks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/process.h"
#include "support/tmux.h"

namespace {

constexpr const char* STOPPED_LINE = "varnett: the conversion was stopped; the output file ";

class FilesE2E : public e2e_test {
  protected:
    bool box_counts(const std::string& count) const {
        return session->wait_until([&] {
            return session->screen_contains(PROGRESS_BOX_TEXT) &&
                   session->row_text(18).find(count) != std::string::npos;
        });
    }

    bool input_field_blank() const { return field_cells(*session, INPUT_COL0) == padded_field(""); }
};

// --- Every signal that ends a process -----------------------------------------------------

struct ending_signal {
    const char* name;
    int number;
};

// The first real-time signal as the program's C library numbers it.
std::vector<ending_signal> ending_signals() {
    const int rt_first = program_sigrtmin(varnett_binary());
    return {{"HUP", SIGHUP},       {"INT", SIGINT},       {"QUIT", SIGQUIT},   {"ILL", SIGILL},
            {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},     {"BUS", SIGBUS},     {"FPE", SIGFPE},
            {"USR1", SIGUSR1},     {"SEGV", SIGSEGV},     {"USR2", SIGUSR2},   {"PIPE", SIGPIPE},
            {"ALRM", SIGALRM},     {"TERM", SIGTERM},     {"XCPU", SIGXCPU},   {"XFSZ", SIGXFSZ},
            {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},     {"SYS", SIGSYS},     {"IO", SIGIO},
            {"PWR", SIGPWR},       {"STKFLT", SIGSTKFLT}, {"RTMIN", rt_first}, {"RTMAX", SIGRTMAX}};
}

enum class signal_moment { at_form, during_conversion };

struct signal_case {
    ending_signal signal;
    signal_moment moment;
    friend std::ostream& operator<<(std::ostream& out, const signal_case& c) {
        return out << "SIG" << c.signal.name
                   << (c.moment == signal_moment::at_form ? " at the form" : " converting");
    }
};

std::vector<signal_case> signal_cases() {
    std::vector<signal_case> cases;
    for (const ending_signal& s : ending_signals()) {
        cases.push_back({s, signal_moment::at_form});
        cases.push_back({s, signal_moment::during_conversion});
    }
    return cases;
}

class EndingSignalE2E : public FilesE2E, public ::testing::WithParamInterface<signal_case> {};

// The program ends with 128 + n, the terminal as it was found. During a
// conversion: no temporary file left, the old output byte for byte, and a
// line on standard error that says so.
TEST_P(EndingSignalE2E, EndsCleanlyLeavingTheTerminalAndTheOutputAsTheyWere) {
    const signal_case& c = GetParam();
    tmux_options tall;
    tall.height = 30; // room below the program's 25 rows for the line
    ASSERT_NO_FATAL_FAILURE(start_at_form(tall));
    const std::string old_output = record_of("the old output") + record_of("stays as it was");
    write_file(path("OLD.TXT"), old_output);
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());

    bool converting = c.moment == signal_moment::during_conversion;
    if (converting) {
        enter_names("pipe", "old.txt");
        ASSERT_TRUE(document.feed(std::string(25 * 80, 'a')));
        ASSERT_TRUE(session->wait_until([&] {
            return document.unread() == 0 && temporary_files(session->workdir()).size() == 1 &&
                   session->screen_contains("25 lines");
        })) << "the conversion took the records and writes the new file";
    }
    ASSERT_NO_FATAL_FAILURE(end_by_signal(c.signal.number));
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    EXPECT_EQ(read_file(path("OLD.TXT")), old_output);
    if (converting)
        EXPECT_TRUE(
            session->wait_for_text(std::string(STOPPED_LINE) + "OLD.TXT was left as it was"));
    else
        EXPECT_FALSE(session->screen_contains("varnett:"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalE2E, ::testing::ValuesIn(signal_cases()),
                         [](const auto& test) {
                             return std::string("SIG") + test.param.signal.name +
                                    (test.param.moment == signal_moment::at_form ? "AtTheForm"
                                                                                 : "Converting");
                         });

// The program's C library is told by the loader it names, the same one as
// this test's on a build like this one; a misread would take this test's
// SIGRTMIN for the program's without a word.
TEST(EndingSignalNumbers, TheProgramsLoaderIsRead) {
    std::string loader = program_interpreter(VARNETT_BINARY);
    EXPECT_NE(loader, "");
    EXPECT_EQ(loader, program_interpreter("/proc/self/exe"));
    EXPECT_EQ(program_sigrtmin(VARNETT_BINARY), SIGRTMIN);
}

// A signal while a hard-linked output is written in place: the handler puts
// the old content back from the copy, under both names, and removes the copy.
TEST_F(FilesE2E, ASignalDuringAnInPlaceWritePutsTheOldContentBack) {
    tmux_options tall;
    tall.height = 30;
    ASSERT_NO_FATAL_FAILURE(start_at_form(tall));
    const std::string old_output = record_of("the old output") + record_of("under two names");
    write_file(path("OLD.TXT"), old_output);
    ASSERT_EQ(link(path("OLD.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    enter_names("pipe", "old.txt");
    // More records than the conversion keeps before it writes, fed in pieces
    // the pipe can hold.
    const std::string piece = [] {
        std::string lines;
        for (int i = 0; i < 800; ++i) lines += std::string(79, 'a') + "\n";
        return lines;
    }();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(document.feed(piece));
        ASSERT_TRUE(session->wait_until([&] { return document.unread() == 0; }));
    }
    ASSERT_TRUE(session->wait_until([&] {
        return session->screen_contains("16000 lines") && read_file(path("LINK.TXT")) != old_output;
    })) << "the conversion writes into the file itself";
    ASSERT_EQ(temporary_files(session->workdir()).size(), 1u) << "the copy of the old content";
    ASSERT_NO_FATAL_FAILURE(end_by_signal(SIGTERM));
    EXPECT_EQ(read_file(path("OLD.TXT")), old_output);
    EXPECT_EQ(read_file(path("LINK.TXT")), old_output);
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    EXPECT_TRUE(session->wait_for_text(std::string(STOPPED_LINE) + "OLD.TXT was left as it was"));
}

// --- Inputs that are no documents ------------------------------------------------------------

class DeviceInputE2E : public FilesE2E, public ::testing::WithParamInterface<const char*> {};

// A device is refused by the validation like a folder: nothing is read from
// it (the keyboard, an endless stream) and no output is made.
TEST_P(DeviceInputE2E, IsRefusedLikeAFolder) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    enter_names(GetParam(), "out.txt");
    ASSERT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(INPUT_CANT_OPEN_TEXT) != std::string::npos;
    })) << "the refusal on row 25";
    EXPECT_FALSE(session->screen_contains(PROGRESS_BOX_TEXT));
    EXPECT_FALSE(std::ifstream(path("OUT.TXT")).good());
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceInputE2E,
                         ::testing::Values("/dev/zero", "/dev/urandom", "/dev/tty"),
                         [](const auto& test) { return std::string(test.param + 5); });

// --- A named pipe ------------------------------------------------------------------------------

// No writer yet: the box shows 0 while the conversion waits; a resize brings
// the notice and then the box back, never a refusal; a key typed meanwhile is
// not read; the writer that comes late is read to its end.
TEST_F(FilesE2E, APipeWithoutAWriterIsWaitedForThroughAResize) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    ASSERT_EQ(mkfifo(path("PIPE").c_str(), 0644), 0);
    enter_names("pipe", "new.txt");
    ASSERT_TRUE(box_counts("           0 lines")) << "the box, before anything was read";

    session->resize(60, 15);
    ASSERT_TRUE(session->wait_for_text("VARNETT needs 80x25; this is 60x15"));
    session->resize(80, 25);
    ASSERT_TRUE(box_counts("           0 lines")) << "the box again after the resize";
    EXPECT_EQ(session->row_text(24).find("Can't be Open"), std::string::npos);
    session->send_text("x");

    int writer = open(path("PIPE").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0) << "the program holds the pipe open for reading";
    std::string text = "came late\r\nand left\r\n";
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(writer);
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(read_file(path("NEW.TXT")), record_of("came late") + record_of("and left"));

    // The prompt threw the typed key away: ENTER starts a cycle with an empty field.
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_until([&] {
        tmux_cursor c = session->cursor();
        return !session->screen_contains(AGAIN_PROMPT_TEXT) && input_field_blank() && c.visible &&
               c.col0 == INPUT_COL0;
    }));
}

// A pipe that never gets a writer keeps the box up until a signal ends the
// program cleanly.
TEST_F(FilesE2E, APipeThatNeverGetsAWriterWaitsUntilASignalEndsIt) {
    tmux_options tall;
    tall.height = 30;
    ASSERT_NO_FATAL_FAILURE(start_at_form(tall));
    ASSERT_EQ(mkfifo(path("PIPE").c_str(), 0644), 0);
    write_file(path("OLD.TXT"), record_of("old"));
    enter_names("pipe", "old.txt");
    ASSERT_TRUE(box_counts("           0 lines"));
    ASSERT_EQ(temporary_files(session->workdir()).size(), 1u);
    ASSERT_NO_FATAL_FAILURE(end_by_signal(SIGTERM));
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    EXPECT_EQ(read_file(path("OLD.TXT")), record_of("old"));
    EXPECT_TRUE(session->wait_for_text(std::string(STOPPED_LINE) + "OLD.TXT was left as it was"));
}

// A writer already waiting in its open when ENTER is pressed wakes at the
// validation's open; the pipe is never closed under it.
TEST_F(FilesE2E, AWriterWaitingBeforeTheValidationGivesTheWholeDocument) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    ASSERT_EQ(mkfifo(path("PIPE").c_str(), 0644), 0);
    std::string text;
    for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + "\r\n";
    signal(SIGPIPE, SIG_IGN);
    bool whole = false;
    std::thread writer([&] {
        int fd = open(path("PIPE").c_str(), O_WRONLY); // waits for the program
        whole = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
    });
    enter_names("pipe", "new.txt");
    bool done = session->wait_for_text(AGAIN_PROMPT_TEXT);
    if (!done) {
        int unblock = open(path("PIPE").c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        close(unblock);
        FAIL() << "the conversion did not end";
    }
    writer.join();
    EXPECT_TRUE(whole) << "the writer was cut off";
    std::string expected;
    for (int i = 0; i < 500; ++i) expected += record_of("line " + std::to_string(i));
    EXPECT_EQ(read_file(path("NEW.TXT")), expected);
}

// --- The output ------------------------------------------------------------------------------

// Under strace: the temporary file is flushed before its rename over the
// output, and the folder (the descriptor the rename worked from) after it.
TEST_F(FilesE2E, TheNewFileIsOnDiskBeforeItsRenameAndTheFolderAfter) {
    if (!e2e_wrapper().empty()) GTEST_SKIP() << "strace cannot run under the wrapper";
    int status = 0;
    std::string strace = run_command("command -v strace", &status);
    while (!strace.empty() && strace.back() == '\n') strace.pop_back();
    if (status != 0 || strace.empty()) GTEST_SKIP() << "strace is not installed";
    if (run_command("strace -qq -o /dev/null true 2>&1; echo $?").find('0') != 0)
        GTEST_SKIP() << "strace cannot trace here (no ptrace)";

    tmux_options options;
    options.args = {"-qq",
                    "-o",
                    "trace.log",
                    "-e",
                    "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                    varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, strace));
    write_file(path("DOC.TXT"), "one line\r\n");
    write_file(path("OUT.TXT"), "old\r\n");
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(read_file(path("OUT.TXT")), record_of("one line"));

    std::vector<std::string> calls;
    std::stringstream log(read_file(path("trace.log")));
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    // openat(AT_FDCWD, "./.varnett-Ab12Cd", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 5
    std::string temp_fd, folder_fd;
    size_t created = calls.size(), flushed = calls.size(), renamed = calls.size(),
           folder_flushed = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        auto result = [&] { return call.substr(call.rfind("= ") + 2); };
        if (created == calls.size() && call.find(".varnett-") != std::string::npos &&
            call.find("O_CREAT") != std::string::npos) {
            created = i;
            temp_fd = result();
        } else if (created < i && renamed == calls.size() &&
                   call.rfind("fsync(" + temp_fd + ")", 0) == 0) {
            flushed = i;
        } else if (call.find("rename") == 0 && call.find(".varnett-") != std::string::npos &&
                   call.find("OUT.TXT") != std::string::npos) {
            renamed = i;
            // renameat(3, ".varnett-Ab12Cd", 3, "OUT.TXT"): the folder's descriptor.
            size_t open_paren = call.find('(');
            folder_fd = call.substr(open_paren + 1, call.find(',') - open_paren - 1);
        } else if (renamed < i && !folder_fd.empty() &&
                   call.rfind("fsync(" + folder_fd + ")", 0) == 0) {
            folder_flushed = i;
            break;
        }
    }
    std::string trace;
    for (const std::string& call : calls) trace += call + "\n";
    ASSERT_LT(created, calls.size()) << trace;
    EXPECT_LT(flushed, renamed) << "fsync of the temporary file before the rename\n" << trace;
    ASSERT_LT(renamed, calls.size()) << trace;
    EXPECT_LT(renamed, folder_flushed) << "fsync of the folder after the rename\n" << trace;
    EXPECT_LT(folder_flushed, calls.size()) << trace;
}

// A hard-linked output with a user attribute: both links show the new text,
// the attribute stays, no copy is left.
TEST_F(FilesE2E, AHardLinkedOutputWithAnAttributeKeepsBoth) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    write_file(path("DOC.TXT"), "the new text\r\n");
    write_file(path("OUT.TXT"), std::string(3000, 'o'));
    ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    bool attribute = setxattr(path("OUT.TXT").c_str(), "user.origin", "kept", 4, 0) == 0;
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(read_file(path("OUT.TXT")), record_of("the new text"));
    EXPECT_EQ(read_file(path("LINK.TXT")), record_of("the new text"));
    if (attribute) {
        char value[16] = {};
        EXPECT_EQ(getxattr(path("LINK.TXT").c_str(), "user.origin", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

// A file size limit hit by the program's own write is a write error, not the
// end of the program: SIGXFSZ from the kernel is answered by a failed write.
TEST_F(FilesE2E, AFileSizeLimitIsAWriteErrorAndTheOldOutputStays) {
    tmux_options options;
    options.args = {"-c", "ulimit -f 100 && exec \"$0\"", varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, "/bin/sh"));
    std::string document;
    for (int i = 0; i < 5000; ++i) document += "line\r\n";
    write_file(path("DOC.TXT"), document);
    write_file(path("OUT.TXT"), record_of("old"));
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(" OUTPUT File Write Error ") != std::string::npos;
    }));
    EXPECT_EQ(read_file(path("OUT.TXT")), record_of("old"));
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(session->exit_status(), 0);
}

// The same limit met while the old content of an output written in place is
// copied: row 25 says the safety copy failed and the output was not touched,
// the program goes on, the output and its link keep their old content and no
// copy is left.
TEST_F(FilesE2E, AFileSizeLimitMetWhileTheOldContentIsCopiedLeavesTheOutputUntouched) {
    tmux_options options;
    options.args = {"-c", "ulimit -f 100 && exec \"$0\"", varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, "/bin/sh"));
    write_file(path("DOC.TXT"), "a short document\r\n");
    std::string old_output;
    for (int i = 0; i < 4000; ++i) old_output += record_of("old record " + std::to_string(i));
    write_file(path("OUT.TXT"), old_output);
    ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT)) << "the program goes on";
    EXPECT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(" Safety Copy Failed, OUTPUT Untouched ") !=
               std::string::npos;
    }));
    EXPECT_EQ(read_file(path("OUT.TXT")), old_output);
    EXPECT_EQ(read_file(path("LINK.TXT")), old_output);
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(session->exit_status(), 0);
}

// Another program saves the output by rename, with a hard link and an
// attribute, while the conversion waits for its pipe: the conversion does
// not replace it, says so, and leaves nothing behind.
TEST_F(FilesE2E, AnOutputSavedByAnotherProgramMeanwhileIsNotReplaced) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    write_file(path("OUT.TXT"), record_of("old"));
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    ASSERT_TRUE(document.feed("the new text\r\n"));
    enter_names("pipe", "out.txt");
    ASSERT_TRUE(session->wait_until([&] { return document.unread() == 0; }));
    write_file(path("THEIRS.TMP"), "their text\r\n");
    ASSERT_EQ(link(path("THEIRS.TMP").c_str(), path("THEIRS.LNK").c_str()), 0);
    bool attribute = setxattr(path("THEIRS.TMP").c_str(), "user.origin", "theirs", 6, 0) == 0;
    ASSERT_EQ(rename(path("THEIRS.TMP").c_str(), path("OUT.TXT").c_str()), 0);
    document.close_writer();
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(" OUTPUT File Changed, Not Replaced ") !=
               std::string::npos;
    })) << session->dump();
    EXPECT_EQ(read_file(path("OUT.TXT")), "their text\r\n");
    struct stat theirs {};
    ASSERT_EQ(stat(path("OUT.TXT").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_nlink, 2u);
    if (attribute) {
        char value[16] = {};
        EXPECT_EQ(getxattr(path("OUT.TXT").c_str(), "user.origin", value, sizeof value), 6);
    }
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

// The output's folder renamed while the conversion waits for its pipe: the
// output lands in the folder under its new name, and nothing of the
// program's is left behind in it.
TEST_F(FilesE2E, AFolderRenamedDuringTheConversionGetsTheOutput) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    ASSERT_EQ(mkdir(path("DOCS").c_str(), 0755), 0);
    write_file(path("DOCS/OUT.TXT"), record_of("old"));
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    ASSERT_TRUE(document.feed("the new text\r\n"));
    enter_names("pipe", "docs\\out.txt");
    ASSERT_TRUE(session->wait_until(
        [&] { return document.unread() == 0 && temporary_files(path("DOCS")).size() == 1; }));
    ASSERT_EQ(rename(path("DOCS").c_str(), path("MOVED").c_str()), 0);
    document.close_writer();
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(session->row_text(24).find("Error"), std::string::npos) << session->dump();
    EXPECT_EQ(read_file(path("MOVED/OUT.TXT")), record_of("the new text"));
    EXPECT_EQ(temporary_files(path("MOVED")), std::vector<std::string>{});
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

// --- A shared folder, the program run by nobody ----------------------------------------------

constexpr uid_t NOBODY_UID = 65534;
constexpr uid_t ANOTHER_UID = 4321;

struct shared_folder_case {
    const char* name;
    bool link; // S/OUT.TXT is another user's link to nobody's own file, else that user's file
};
// Named in the listing of the cases by its name alone.
void PrintTo(const shared_folder_case& c, std::ostream* out) {
    *out << c.name;
}

class SharedFolderE2E : public FilesE2E,
                        public ::testing::WithParamInterface<shared_folder_case> {};

// In a sticky folder everyone may write, a link planted by another user is
// not followed and another user's file is not written into: row 25 refuses
// the name and nothing is touched.
TEST_P(SharedFolderE2E, AnotherUsersLinkOrFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    int status = 0;
    std::string setpriv = run_command("command -v setpriv", &status);
    while (!setpriv.empty() && setpriv.back() == '\n') setpriv.pop_back();
    if (status != 0 || setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
    tmux_options options;
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, setpriv));
    ASSERT_EQ(chmod(session->workdir().c_str(), 0755), 0);
    write_file(path("DOC.TXT"), "a private document\r\n");
    const std::string own = record_of("nobody's own");
    write_file(path("MINE.TXT"), own);
    ASSERT_EQ(chown(path("MINE.TXT").c_str(), NOBODY_UID, NOBODY_UID), 0);
    ASSERT_EQ(mkdir(path("S").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("S").c_str(), 01777), 0);
    const shared_folder_case& c = GetParam();
    if (c.link) {
        ASSERT_EQ(symlink("../MINE.TXT", path("S/OUT.TXT").c_str()), 0);
        ASSERT_EQ(lchown(path("S/OUT.TXT").c_str(), ANOTHER_UID, ANOTHER_UID), 0);
    } else {
        write_file(path("S/OUT.TXT"), record_of("another user's"));
        ASSERT_EQ(chown(path("S/OUT.TXT").c_str(), ANOTHER_UID, ANOTHER_UID), 0);
        ASSERT_EQ(chmod(path("S/OUT.TXT").c_str(), 0666), 0);
    }
    enter_names("doc.txt", "s\\out.txt");
    EXPECT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(" OUTPUT File Can't be Open ") != std::string::npos;
    })) << session->dump();
    EXPECT_FALSE(session->screen_contains(PROGRESS_BOX_TEXT));
    EXPECT_EQ(read_file(path("MINE.TXT")), own);
    if (!c.link) {
        EXPECT_EQ(read_file(path("S/OUT.TXT")), record_of("another user's"));
    }
    EXPECT_EQ(temporary_files(path("S")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sticky, SharedFolderE2E,
                         ::testing::Values(shared_folder_case{"AnotherUsersLink", true},
                                           shared_folder_case{"AnotherUsersFile", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Races with another program ----------------------------------------------------------

std::string strace_path() {
    int status = 0;
    std::string strace = run_command("command -v strace", &status);
    while (!strace.empty() && strace.back() == '\n') strace.pop_back();
    if (status != 0) return "";
    if (run_command("strace -qq -o /dev/null true 2>&1; echo $?").find('0') != 0) return "";
    return strace;
}

// Another program saves the output by rename in the moment between the
// program's last look at it and its own rename, held open by a delay that
// strace puts before the rename: the other program's file stays under the
// name, row 25 says so, and nothing of the program's is left.
TEST_F(FilesE2E, ASaveJustBeforeTheRenameIsNotReplaced) {
    if (!VARNETT_HAVE_RENAME_EXCHANGE)
        GTEST_SKIP() << "no exchange of names in this build: a save during the rename is replaced";
    if (!e2e_wrapper().empty()) GTEST_SKIP() << "strace cannot run under the wrapper";
    std::string strace = strace_path();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";
    tmux_options options;
    options.args = {"-f",
                    "-qq",
                    "-o",
                    "trace.log",
                    "-e",
                    "trace=rename,renameat,renameat2",
                    "-e",
                    "inject=rename,renameat,renameat2:delay_enter=3000000:when=1",
                    varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, strace));
    write_file(path("OUT.TXT"), record_of("old"));
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    ASSERT_TRUE(document.feed("the new text\r\n"));
    enter_names("pipe", "out.txt");
    ASSERT_TRUE(session->wait_until([&] { return document.unread() == 0; }));
    document.close_writer();
    // The conversion ends in a few milliseconds and waits in its rename.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    write_file(path("THEIRS.TMP"), "their text\r\n");
    ASSERT_EQ(rename(path("THEIRS.TMP").c_str(), path("OUT.TXT").c_str()), 0);
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT, std::chrono::seconds(20)));
    EXPECT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(" OUTPUT File Changed, Not Replaced ") !=
               std::string::npos;
    })) << session->dump()
        << read_file(path("trace.log"));
    EXPECT_EQ(read_file(path("OUT.TXT")), "their text\r\n");
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

struct in_place_writer {
    const char* name;
    bool reader_holds_it; // another reader has the file open meanwhile
    friend void PrintTo(const in_place_writer& c, std::ostream* out) { *out << c.name; }
};

class InPlaceWriterE2E : public FilesE2E, public ::testing::WithParamInterface<in_place_writer> {};

// Another program (this test) opens the output for writing while the
// conversion writes it in place behind a hard link, and writes 120 bytes of
// its own after truncating it. Its open waits until the conversion has
// stopped and put the old content back; its bytes then stand alone in the
// file under both names, and row 25 says the output changed. While a reader
// has the file open, the writer does not wait: its write is found once it
// closes the file, and the old content comes back whole under both names.
TEST_P(InPlaceWriterE2E, AnotherProgramsWriteIsNeverMergedWithTheRecords) {
    if (!VARNETT_HAVE_LEASES)
        GTEST_SKIP() << "no write leases in this build: another program's open is not held off";
    const in_place_writer& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    const std::string old_output = record_of("the old output") + record_of("under two names");
    write_file(path("OLD.TXT"), old_output);
    ASSERT_EQ(link(path("OLD.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    held_pipe document(path("PIPE"));
    ASSERT_TRUE(document.ready());
    enter_names("pipe", "old.txt");
    const std::string piece = [] {
        std::string lines;
        for (int i = 0; i < 800; ++i) lines += std::string(79, 'a') + "\n";
        return lines;
    }();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(document.feed(piece));
        ASSERT_TRUE(session->wait_until([&] { return document.unread() == 0; }));
    }
    ASSERT_TRUE(session->wait_until([&] {
        return session->screen_contains("16000 lines") && read_file(path("LINK.TXT")) != old_output;
    })) << "the conversion writes into the file itself";
    // The reads above let this program in each time; the conversion holds
    // the file again within a tenth of a second of the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string theirs(120, 'T');
    int reader = c.reader_holds_it ? open(path("OLD.TXT").c_str(), O_RDONLY) : -1;
    int fd = open(path("OLD.TXT").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, theirs.data(), theirs.size()), 120);
    EXPECT_EQ(close(fd), 0);
    if (reader >= 0) close(reader);
    ASSERT_TRUE(document.feed(piece));
    document.close_writer();
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_TRUE(session->wait_until([&] {
        return session->row_text(24).find(" OUTPUT File Changed, Not Replaced ") !=
               std::string::npos;
    })) << session->dump();
    const std::string& holds = c.reader_holds_it ? old_output : theirs;
    EXPECT_EQ(read_file(path("OLD.TXT")), holds);
    EXPECT_EQ(read_file(path("LINK.TXT")), holds);
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Writers, InPlaceWriterE2E,
                         ::testing::Values(in_place_writer{"Alone", false},
                                           in_place_writer{"WhileAReaderHasTheFile", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal aimed at one of the conversion's own threads itself while the
// program waits at the form ends the program there, as any signal to it
// would, instead of waiting for the next conversion to end on it: the
// writer, and the thread that starts the disk's write-back.
struct idle_thread {
    const char* name;
    const char* comm; // the name the thread gives itself
    friend void PrintTo(const idle_thread& t, std::ostream* out) { *out << t.name; }
};

class IdleThreadE2E : public FilesE2E, public ::testing::WithParamInterface<idle_thread> {};

TEST_P(IdleThreadE2E, ASignalAimedAtItEndsTheProgramAtTheForm) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    int pid = session->program_pid();
    ASSERT_GT(pid, 0);
    const std::string comm = std::string(GetParam().comm) + "\n";
    int thread = 0;
    ASSERT_TRUE(session->wait_until([&] {
        DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
        if (!tasks) return false;
        while (dirent* entry = readdir(tasks)) {
            std::string task = entry->d_name;
            if (task[0] == '.') continue;
            if (read_file("/proc/" + std::to_string(pid) + "/task/" + task + "/comm") == comm)
                thread = std::stoi(task);
        }
        closedir(tasks);
        return thread > 0;
    })) << "the thread runs";
    ASSERT_EQ(syscall(SYS_tgkill, pid, thread, SIGTERM), 0);
    ASSERT_TRUE(session->wait_until([&] { return process_gone(pid); }, std::chrono::seconds(5)))
        << "the program is still running\n"
        << session->dump();
    ASSERT_TRUE(session->wait_for_exit());
    EXPECT_EQ(session->exit_status(), 128 + SIGTERM);
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

INSTANTIATE_TEST_SUITE_P(Threads, IdleThreadE2E,
                         ::testing::Values(idle_thread{"Writer", "varnett-write"},
                                           idle_thread{"WriteBack", "varnett-flush"}),
                         [](const auto& test) { return std::string(test.param.name); });

// "OUT.TXT " names OUT.TXT: no file whose name ends in a blank.
TEST_F(FilesE2E, TrailingBlanksOfATypedNameAreNoPartOfTheFile) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    write_file(path("DOC.TXT"), "text\r\n");
    enter_names("doc.txt  ", "out.txt ");
    ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT));
    EXPECT_EQ(read_file(path("OUT.TXT")), record_of("text"));
    EXPECT_FALSE(std::ifstream(path("OUT.TXT ")).good());
}

} // namespace
