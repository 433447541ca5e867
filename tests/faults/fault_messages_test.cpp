// What row 25, or the line after a signal, says about the output when a
// flush, a copy or a last look at the output fails: each message brought
// about by faults that strace injects into the real program (attached to
// every thread just before the ENTER that starts the conversion), and
// checked against what the files hold.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/process.h"
#include "support/screen_texts.h"
#include "support/tmux.h"

namespace {

constexpr int SCREEN_HEIGHT = 30; // room below the program's rows for its last line
constexpr int DOCUMENT_LINES = 30000;
constexpr int OLD_RECORDS = 7000; // three reads of the copy's 256 KiB

std::string document_text() {
    std::string text;
    for (int i = 0; i < DOCUMENT_LINES; ++i)
        text += "line " + std::to_string(i) + " of the document\r\n";
    return text;
}

std::string new_records() {
    std::string text;
    for (int i = 0; i < DOCUMENT_LINES; ++i)
        text += record_of("line " + std::to_string(i) + " of the document");
    return text;
}

std::string old_records() {
    std::string text;
    for (int i = 0; i < OLD_RECORDS; ++i) text += record_of("old record " + std::to_string(i));
    return text;
}

int tracer_of(int pid) {
    std::stringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10);
    return -1;
}

// strace attached to every thread of pid, with strace's -e arguments.
class attached_strace {
  public:
    attached_strace(int pid, const std::string& log, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"strace", "-qq", "-f", "-p", std::to_string(pid),
                                         "-o",     log};
        for (const std::string& option : options) {
            args.push_back("-e");
            args.push_back(option);
        }
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp("strace", argv.data());
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && !attached_) {
            attached_ = tracer_of(pid) == pid_ && !read_file(log).empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~attached_strace() {
        kill(pid_, SIGINT);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    attached_strace(const attached_strace&) = delete;
    attached_strace& operator=(const attached_strace&) = delete;
    bool attached() const { return attached_; }

  private:
    pid_t pid_ = -1;
    bool attached_ = false;
};

enum class holds { old_content, new_content };

// Whether one of the injections is aimed at the call name.
bool aims_at(const std::vector<std::string>& injections, const std::string& name) {
    for (const std::string& injection : injections)
        if (injection.rfind(name + ":", 0) == 0) return true;
    return false;
}

struct message_case {
    const char* name;
    bool in_place; // OUT.TXT has a hard link, LINK.TXT
    // strace's inject= arguments; "LAST_LOOK" stands for the output's last
    // newfstatat, found by a run without faults.
    std::vector<std::string> injections;
    const char* tmpdir; // the program's TMPDIR, a folder in its own
    bool spare_made;    // ... which exists
    const char* says;   // on row 25, or in the line after the program ended
    bool ends;          // a signal ends the program
    holds output;
    bool copy_stays; // a copy of the old content stays, named where it is said
    friend void PrintTo(const message_case& c, std::ostream* out) { *out << c.name; }
};

class FaultMessages : public e2e_test, public ::testing::WithParamInterface<message_case> {
  protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (IsSkipped()) return;
        if (!e2e_wrapper().empty()) GTEST_SKIP() << "strace cannot run under the wrapper";
        if (run_command("strace -qq -o /dev/null true 2>&1; echo $?").find('0') != 0)
            GTEST_SKIP() << "strace is not installed or cannot trace here";
    }

    void prepare_files(const message_case& c) {
        for (const std::string& name : temporary_files(session->workdir()))
            unlink(path(name).c_str());
        unlink(path("LINK.TXT").c_str());
        write_file(path("DOC.TXT"), document);
        write_file(path("OUT.TXT"), old_content);
        if (c.in_place) {
            ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
        }
    }

    void type_names() {
        std::string clear = "DC DC DC DC DC DC DC DC DC DC DC DC";
        session->send_key(clear);
        session->send_text("doc.txt");
        session->send_key("Enter");
        session->send_key(clear);
        session->send_text("out.txt");
    }

    // A run without faults: the number of the last newfstatat of OUT.TXT,
    // counted from the attach as strace counts the calls it tampers with.
    int last_look_of_output() {
        std::string log = path("discovery.log");
        type_names();
        {
            attached_strace tracer(session->program_pid(), log, {});
            EXPECT_TRUE(tracer.attached());
            session->send_key("Enter");
            EXPECT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT, std::chrono::seconds(20)));
        }
        int seen = 0, last = 0;
        std::stringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("newfstatat(") == std::string::npos) continue;
            ++seen;
            if (line.find("\"OUT.TXT\"") != std::string::npos) last = seen;
        }
        session->send_key("Enter");
        EXPECT_TRUE(
            session->wait_until([&] { return !session->screen_contains(AGAIN_PROMPT_TEXT); }));
        return last;
    }

    std::string document = document_text();
    std::string old_content = old_records();
    std::string new_content = new_records();
};

TEST_P(FaultMessages, TheMessageSaysWhatTheFileHolds) {
    const message_case& c = GetParam();
    // Without pwritev the records' writes are pwrite64 calls as the copy's
    // are, so a fault meant for one kind lands on the other too.
    bool copy_fault_meets_records =
        aims_at(c.injections, "pwrite64") && c.output == holds::new_content;
    if (!VARNETT_HAVE_PWRITEV && (aims_at(c.injections, "pwritev") || copy_fault_meets_records))
        GTEST_SKIP()
            << "no pwritev in this build: a fault cannot be aimed at the records' writes alone";
    tmux_options options;
    options.height = SCREEN_HEIGHT;
    options.args = {std::string("TMPDIR=") + c.tmpdir, varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(options, "/usr/bin/env"));
    if (c.spare_made) {
        ASSERT_EQ(mkdir(path(c.tmpdir).c_str(), 0700), 0);
    }
    std::vector<std::string> injections = c.injections;
    for (std::string& injection : injections) {
        if (injection != "LAST_LOOK") continue;
        ASSERT_NO_FATAL_FAILURE(prepare_files(c));
        int last = last_look_of_output();
        ASSERT_GT(last, 0) << "no look at OUT.TXT was seen";
        injection = "newfstatat:error=EIO:when=" + std::to_string(last);
    }
    ASSERT_NO_FATAL_FAILURE(prepare_files(c));
    type_names();
    std::vector<std::string> options_e;
    for (const std::string& injection : injections) options_e.push_back("inject=" + injection);
    {
        attached_strace tracer(session->program_pid(), path("fault.log"), options_e);
        ASSERT_TRUE(tracer.attached());
        session->send_key("Enter");
        if (c.ends) {
            ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(20))) << session->dump();
        } else {
            ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT, std::chrono::seconds(20)))
                << session->dump();
        }
    }
    // The line after the program's end wraps at the terminal's width.
    std::string said = session->row_text(24);
    if (c.ends)
        for (int row0 = 25; row0 < SCREEN_HEIGHT; ++row0) said += session->row_text(row0);
    EXPECT_NE(said.find(c.says), std::string::npos) << "expected \"" << c.says << "\"\n"
                                                    << session->dump();
    if (!c.says[0]) {
        EXPECT_EQ(said.find("Error"), std::string::npos) << said;
        EXPECT_EQ(said.find("Failed"), std::string::npos) << said;
    }
    std::string output = read_file(path("OUT.TXT"));
    EXPECT_EQ(output, c.output == holds::old_content ? old_content : new_content)
        << "OUT.TXT holds " << output.size() << " bytes";
    if (c.in_place) {
        EXPECT_EQ(read_file(path("LINK.TXT")), output);
    }
    std::vector<std::string> left = temporary_files(session->workdir());
    if (c.copy_stays) {
        ASSERT_EQ(left.size(), 1u) << "the copy of the old content";
        EXPECT_EQ(read_file(path(left[0])), old_content);
        EXPECT_NE(said.find(left[0]), std::string::npos) << "the copy is named\n" << said;
    } else {
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    if (c.spare_made) {
        EXPECT_EQ(temporary_files(path(c.tmpdir)), std::vector<std::string>{});
    }
    if (c.ends) {
        EXPECT_EQ(session->exit_status(), 128 + SIGTERM);
        EXPECT_EQ(session->stty_after(), session->stty_before());
    } else {
        session->send_key("Escape");
        EXPECT_TRUE(session->wait_for_exit(std::chrono::seconds(20)));
    }
}

// The calls counted from the attach. In place, the copy of the old content
// is flushed (fsync 1) with its folder (fsync 2) before any record; the
// copy reads the output in three pread64 calls; the records go out in
// pwritev calls of the writer thread; the records' flush, or the put-back's
// after a failed write, is fsync 3. By rename, fsync 1 is the new file's and
// fsync 2 the folder's after the rename.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMessages,
    ::testing::Values(
        message_case{"ALastLookThatFailsIsAnErrorNotAChange",
                     false,
                     {"LAST_LOOK"},
                     "spare",
                     false,
                     " OUTPUT File Write Error ",
                     false,
                     holds::old_content,
                     false},
        message_case{"APutBackWhoseFlushFailsIsRestoredNotFlushed",
                     true,
                     {"pwritev:error=EIO:when=2", "fsync:error=EIO:when=3"},
                     "spare",
                     false,
                     " OUTPUT Restored, Not Flushed, Copy in ",
                     false,
                     holds::old_content,
                     true},
        message_case{"ANewContentWhoseFlushFailsAndStaysIsNewNotFlushed",
                     true,
                     {"fsync:error=EIO:when=3", "pread64:error=EIO:when=4"},
                     "spare",
                     false,
                     " OUTPUT New, Not Flushed, Old Text in ",
                     false,
                     holds::new_content,
                     true},
        message_case{"APutBackFlushInterruptedIsTriedAgain",
                     true,
                     {"pwritev:error=EIO:when=2", "fsync:error=EINTR:when=3"},
                     "spare",
                     false,
                     " OUTPUT Write Error, Old File Restored ",
                     false,
                     holds::old_content,
                     false},
        message_case{"NoRoomForTheCopyBesideTheOutputPutsItInTmpdir",
                     true,
                     {"pwrite64:error=ENOSPC:when=1"},
                     "spare",
                     true,
                     "",
                     false,
                     holds::new_content,
                     false},
        message_case{"ACopyThatCanBeMadeNowhereIsSaidSo",
                     true,
                     {"pwrite64:error=ENOSPC:when=1"},
                     "missing",
                     false,
                     " Safety Copy Failed, OUTPUT Untouched ",
                     false,
                     holds::old_content,
                     false},
        message_case{"ASignalWhosePutBackIsNotFlushedSaysSo",
                     true,
                     {"pwritev:signal=SIGTERM:when=2", "fsync:error=EIO:when=3"},
                     "spare",
                     false,
                     "OUT.TXT has its old content back, not flushed to disk; it is also in ",
                     true,
                     holds::old_content,
                     true},
        message_case{"ASignalAfterTheRenameSaysTheOutputWasWritten",
                     false,
                     {"fsync:signal=SIGTERM:when=2"},
                     "spare",
                     false,
                     "the output file OUT.TXT was written before the program was stopped",
                     true,
                     holds::new_content,
                     false},
        message_case{"ASignalAfterAnInPlaceWriteSaysTheOutputWasWritten",
                     true,
                     {"unlinkat:signal=SIGTERM:when=1"},
                     "spare",
                     false,
                     "the output file OUT.TXT was written before the program was stopped",
                     true,
                     holds::new_content,
                     false}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
