// Faults injected into the real program in a real terminal (tmux): strace is
// attached to each of its threads just before the ENTER that starts a
// conversion and fails one file system call of it, one conversion at a
// time, with EIO, ENOSPC or EINTR, or delivers SIGTERM at it. Each way of
// writing an output is driven: a new output, one replaced by rename, one
// written in place behind a hard link, and a named pipe as the document. A
// first run without faults lists the calls the conversion makes; then each
// occurrence of each call is failed in turn. Several programs, each in a
// terminal and a folder of its own, share the calls of a sweep: the same
// program takes its next fault after its again prompt, and only a signal
// that ends it costs a new program and its opening.
//
// After every run: the output holds its complete old content or the complete
// new one; the document is unchanged; every .varnett-* file left is named on
// the screen; the owner, mode, links and attribute of an existing output are
// kept; the terminal's modes are as before the program; row 25 (or the line
// after a signal) tells the truth about the output.
//
// A few runs with two faults fail the way out of a failure too (a temporary
// file or a copy that cannot be removed, an old content that cannot be put
// back): what stays is named on row 25 and the message says what the output
// holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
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

enum class conversion_path { new_output, by_rename, in_place, pipe_input };
enum class fault_kind { eio, enospc, eintr, sigterm };

struct fault_suite {
    std::string name;
    conversion_path path;
    fault_kind fault;
    int workers; // programs driven at once, each in a terminal and on files of its own
    friend std::ostream& operator<<(std::ostream& out, const fault_suite& s) {
        return out << s.name;
    }
};

const char* fault_name(fault_kind fault) {
    switch (fault) {
    case fault_kind::eio: return "EIO";
    case fault_kind::enospc: return "ENOSPC";
    case fault_kind::eintr: return "EINTR";
    case fault_kind::sigterm: return "SIGTERM";
    }
    return "?";
}

// --- strace ---------------------------------------------------------------------------

// One line of strace -y: the call's name, and what identifies it apart from
// its descriptors' numbers and the random part of the program's file names.
struct traced_call {
    std::string name;
    std::string signature;
    bool file_call = false;
    bool injected = false;
};

const std::set<std::string>& file_system_calls() {
    static const std::set<std::string> calls = {
        "openat",       "open",           "newfstatat", "fstat",     "statx",      "faccessat",
        "faccessat2",   "access",         "read",       "pread64",   "pwrite64",   "write",
        "fsync",        "fdatasync",      "ftruncate",  "close",     "unlinkat",   "unlink",
        "renameat",     "renameat2",      "rename",     "readlink",  "readlinkat", "fchown",
        "fchmod",       "fchownat",       "fchmodat",   "listxattr", "llistxattr", "flistxattr",
        "getxattr",     "lgetxattr",      "fgetxattr",  "setxattr",  "fsetxattr",  "removexattr",
        "fremovexattr", "fadvise64",      "getdents64", "lseek",     "mkdirat",    "linkat",
        "pwritev",      "sync_file_range"};
    return calls;
}

// Calls whose first argument after the descriptor is a path of a file.
const std::set<std::string>& path_calls() {
    static const std::set<std::string> calls = {
        "openat",   "newfstatat", "faccessat", "faccessat2", "unlinkat", "renameat", "renameat2",
        "readlink", "readlinkat", "listxattr", "getxattr",   "fchownat", "fchmodat"};
    return calls;
}

// The session's own folder and the random part of the program's file names
// differ from run to run.
std::string without_program_names(std::string text) {
    const std::string session_folder = "/tmp/varnett-e2e-";
    for (size_t at = text.find(session_folder); at != std::string::npos;
         at = text.find(session_folder, at + 1))
        if (at + session_folder.size() + 6 <= text.size())
            text.replace(at + session_folder.size(), 6, "******");
    // Descriptors named through /proc are numbered as they come.
    const std::string proc_fd = "/proc/self/fd/";
    for (size_t at = text.find(proc_fd); at != std::string::npos; at = text.find(proc_fd, at + 1)) {
        size_t digits = at + proc_fd.size();
        size_t end = digits;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        text.replace(digits, end - digits, "*");
    }
    for (size_t at = text.find(".varnett-"); at != std::string::npos;
         at = text.find(".varnett-", at + 1))
        if (at + 15 <= text.size()) text.replace(at + 9, 6, "******");
    return text;
}

// The first <...> of the line (the path strace -y gives a descriptor) and,
// for calls that take one, the first quoted argument.
traced_call parse_call(const std::string& line) {
    traced_call call;
    size_t paren = line.find('(');
    if (paren == std::string::npos || line[0] == '-' || line[0] == '+' || line[0] == '<')
        return call;
    call.name = line.substr(0, paren);
    std::string fd_path;
    size_t open = line.find('<', paren);
    size_t first_comma = line.find(',', paren);
    if (open != std::string::npos && (first_comma == std::string::npos || open < first_comma)) {
        size_t close = line.find('>', open);
        fd_path = line.substr(open + 1, close - open - 1);
    }
    std::string quoted;
    if (path_calls().count(call.name)) {
        size_t q = line.find('"', paren);
        if (q != std::string::npos) quoted = line.substr(q, line.find('"', q + 1) - q + 1);
    }
    bool fd_is_file = !fd_path.empty() && fd_path[0] == '/' && fd_path.rfind("/dev/", 0) != 0;
    call.file_call = file_system_calls().count(call.name) &&
                     (fd_is_file || (!quoted.empty() && fd_path.rfind("/dev/", 0) != 0));
    call.signature =
        call.name + " " + without_program_names(fd_path) + " " + without_program_names(quoted);
    call.injected = line.find("(INJECTED)") != std::string::npos;
    return call;
}

// The log of strace -f, one whole call a line: the thread's number that
// begins each line goes, and a call that another thread cut in two
// ("<unfinished ...>", then "<... name resumed>") is joined again where it
// began.
std::vector<std::string> log_lines(const std::string& path) {
    const std::string unfinished = " <unfinished ...>";
    std::vector<std::string> lines;
    std::map<std::string, size_t> cut_in_thread; // a thread's call waiting for its end
    std::stringstream log(read_file(path));
    for (std::string line; std::getline(log, line);) {
        size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        std::string thread = line.substr(0, digits);
        if (digits > 0) line.erase(0, line.find_first_not_of(' ', digits));
        if (line.rfind("<... ", 0) == 0 && cut_in_thread.count(thread)) {
            size_t resumed = line.find(" resumed>");
            std::string& begun = lines[cut_in_thread[thread]];
            if (resumed != std::string::npos) begun += line.substr(resumed + 9);
            cut_in_thread.erase(thread);
            continue;
        }
        if (line.size() > unfinished.size() &&
            line.compare(line.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            line.erase(line.size() - unfinished.size());
            cut_in_thread[thread] = lines.size();
        }
        lines.push_back(line);
    }
    return lines;
}

class strace_run {
  public:
    // Attaches to pid, logging every call with its descriptors' paths;
    // each of injections is an argument of strace's -e inject= for one call.
    strace_run(int pid, const std::string& log, const std::vector<std::string>& injections) {
        // Every thread: the records are written by a thread of their own.
        std::vector<std::string> args = {"strace", "-qq", "-f", "-y", "-p", std::to_string(pid),
                                         "-o",     log};
        for (const std::string& inject : injections) {
            if (inject.empty()) continue;
            args.push_back("-e");
            args.push_back("inject=" + inject);
        }
        // Made before the fork: the child of a process with threads may
        // not allocate.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // strace must hold none of the test's files, a pipe's writing end least of all.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            execvp("strace", argv.data());
            _exit(127);
        }
        // Attached once the tracee is stopped and its first stop logged.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (tracer_of(pid) == pid_ && !read_file(log).empty()) {
                attached_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~strace_run() { stop(); }
    strace_run(const strace_run&) = delete;
    strace_run& operator=(const strace_run&) = delete;

    bool attached() const { return attached_; }
    // Detaches, leaving the tracee running.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

  private:
    static int tracer_of(int pid) {
        std::stringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10);
        return -1;
    }
    pid_t pid_ = -1;
    bool attached_ = false;
};

// A call of the conversion to fail: the n-th call of its name (counted from
// the attach), which has this signature.
struct fault_target {
    std::string name;
    int occurrence;
    std::string signature;
};

std::vector<fault_target> targets_in(const std::vector<std::string>& lines) {
    std::vector<fault_target> targets;
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
        traced_call call = parse_call(line);
        if (call.name.empty()) continue;
        int occurrence = ++seen[call.name];
        if (call.file_call) targets.push_back({call.name, occurrence, call.signature});
    }
    return targets;
}

// The call the fault landed on: strace counts the calls of each name from
// the attach and tampers with the one numbered occurrence. A signal comes on
// that call's entry, but the program may hold it a little (a file coming
// into being with its guard), so it is found by its number, not by where
// the signal shows in the log. Empty when the fault never came.
traced_call injected_call(const std::vector<std::string>& lines, const std::string& name,
                          int occurrence, fault_kind fault) {
    traced_call found;
    bool came = false;
    int seen = 0;
    for (const std::string& line : lines) {
        if (line.rfind("--- SIGTERM", 0) == 0 && line.find("SI_KERNEL") != std::string::npos)
            came = true;
        traced_call call = parse_call(line);
        if (call.name != name || ++seen != occurrence) continue;
        found = call;
        if (fault != fault_kind::sigterm) came = call.injected;
    }
    return came ? found : traced_call{};
}

// The calls just before the signal showed in the log, and the signal's own
// line: where the program was when it came.
std::string signal_context(const std::vector<std::string>& lines) {
    constexpr size_t CALLS_BEFORE = 6;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("--- SIGTERM", 0) != 0) continue;
        std::string context;
        for (size_t at = i >= CALLS_BEFORE ? i - CALLS_BEFORE : 0; at <= i; ++at)
            context += "  " + lines[at] + "\n";
        return context;
    }
    return "  (no signal in the log)\n";
}

// --- The files of one run -----------------------------------------------------------

std::string document_text(int lines) {
    std::string text;
    text.reserve(static_cast<size_t>(lines) * 42);
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the document\r\n";
    return text;
}

std::string records_of_document(int lines) {
    std::string text;
    text.reserve(static_cast<size_t>(lines) * 82);
    for (int i = 0; i < lines; ++i)
        text += record_of("line " + std::to_string(i) + " of the document");
    return text;
}

std::string old_records(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += record_of("old record " + std::to_string(i));
    return text;
}

std::string attribute_of(const std::string& path) {
    char value[64];
    ssize_t size = getxattr(path.c_str(), "user.origin", value, sizeof value);
    return size < 0 ? "<none>" : std::string(value, static_cast<size_t>(size));
}

struct run_tally {
    int runs = 0;
    int violations = 0;
    int missed = 0; // the fault landed on another call than planned
};

// The texts every run of a sweep is checked against, made once for all of
// its programs.
struct sweep_texts {
    std::string document, new_content, old_content;
};

sweep_texts texts_for(conversion_path path) {
    int document_lines = path == conversion_path::pipe_input ? 1200 : 30000;
    int old_lines = path == conversion_path::in_place ? 7000 : 3;
    return {document_text(document_lines), records_of_document(document_lines),
            old_records(old_lines)};
}

// The sweep drives several programs at once, so each polls its screen less
// often than a lone test does: one call of tmux a step.
constexpr auto SWEEP_POLL_STEP = std::chrono::milliseconds(50);

// One program of a sweep in a tmux session of its own, on files of its own:
// the faults it is given are injected one conversion at a time, with the
// program's again prompt (or, after a signal, a new program) between them.
class fault_worker {
  public:
    fault_worker(const fault_suite& suite, const sweep_texts& texts)
        : suite_(suite), texts_(texts) {}

    // The program started and brought through its opening to the form.
    void start_session() {
        tmux_options tall;
        tall.height = SCREEN_HEIGHT;
        session = std::make_unique<tmux_session>(varnett_binary(), tall);
        ASSERT_TRUE(session->started()) << "tmux did not start";
        ASSERT_TRUE(wait_for(
            [&] {
                std::string first = session->row_text(0);
                return !first.empty() && first.find_first_not_of(' ') != std::string::npos;
            },
            std::chrono::seconds(10)))
            << "the first screen did not come";
        std::string missing = through_opening(*session, SWEEP_POLL_STEP);
        ASSERT_TRUE(missing.empty()) << missing << "\n" << session->dump();
    }

    // The conversion without faults, its calls listed from ENTER on.
    std::vector<fault_target> discover() {
        std::vector<fault_target> targets;
        EXPECT_NO_FATAL_FAILURE(prepare_files());
        if (::testing::Test::HasFatalFailure()) return targets;
        type_names();
        std::string log = path("discovery.log");
        {
            strace_run tracer(session->program_pid(), log, {});
            EXPECT_TRUE(tracer.attached()) << "strace did not attach";
            if (!tracer.attached()) return targets;
            session->send_key("Enter");
            EXPECT_EQ(wait_for_rest(), rest::again) << session->dump();
        }
        EXPECT_EQ(read_file(path(output_file())), texts_.new_content);
        targets = targets_in(log_lines(log));
        session->send_key("Enter");
        EXPECT_TRUE(wait_for([&] { return at_form(session->take_snapshot()); }));
        return targets;
    }

    // Each occurrence from the target's on, until the fault lands on the
    // target's own call or TRIES runs have been made.
    void sweep(const fault_target& t, int tries) {
        run_tally& tally = table[t.name];
        std::string landed_on;
        bool landed = false;
        for (int attempt = 0; attempt < tries && !landed; ++attempt) {
            landed = run_at(t, t.occurrence + attempt, &tally, &landed_on);
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (!landed) ++tally.missed;
    }

    // Ends the program as a user does and checks the terminal it leaves.
    void quit() {
        if (!session || program_ended()) return;
        if (at_form(session->take_snapshot())) {
            session->send_text("/q");
            session->send_key("Enter");
        } else {
            session->send_key("Escape");
        }
        EXPECT_TRUE(session->wait_for_exit(std::chrono::seconds(20)));
        EXPECT_EQ(session->stty_after(), session->stty_before());
    }

    std::map<std::string, run_tally> table; // the runs of each call

  private:
    template <typename Predicate>
    bool wait_for(Predicate holds, std::chrono::milliseconds deadline) const {
        return session->wait_until(holds, deadline, SWEEP_POLL_STEP);
    }
    template <typename Predicate> bool wait_for(Predicate holds) const {
        return wait_for(holds, std::chrono::seconds(10));
    }

    std::string path(const std::string& name) const { return session->workdir() + "/" + name; }
    std::string input_name() const {
        return suite_.path == conversion_path::pipe_input ? "pipe" : "doc.txt";
    }
    std::string output_file() const {
        return suite_.path == conversion_path::new_output ? "NEW.TXT" : "OUT.TXT";
    }
    bool has_old_output() const { return suite_.path != conversion_path::new_output; }

    // The files as a run begins: the document, the old output (with a hard
    // link in place, an attribute and mode 0640), no program files.
    void prepare_files() {
        for (const std::string& name : temporary_files(session->workdir()))
            unlink(path(name).c_str());
        unlink(path("NEW.TXT").c_str());
        unlink(path("OUT.TXT").c_str());
        unlink(path("LINK.TXT").c_str());
        unlink(path("PIPE").c_str());
        pipe.reset();
        if (suite_.path == conversion_path::pipe_input) {
            pipe = std::make_unique<held_pipe>(path("PIPE"));
            ASSERT_TRUE(pipe->ready());
            ASSERT_TRUE(pipe->feed(texts_.document));
        } else {
            write_file(path("DOC.TXT"), texts_.document);
        }
        if (has_old_output()) {
            write_file(path("OUT.TXT"), texts_.old_content);
            ASSERT_EQ(chmod(path("OUT.TXT").c_str(), 0640), 0);
            // A build without the extended attribute calls keeps an attribute
            // only where the file itself stays: in place.
            bool kept = VARNETT_HAVE_LINUX_XATTR || suite_.path == conversion_path::in_place;
            attribute = kept && setxattr(path("OUT.TXT").c_str(), "user.origin", "kept", 4, 0) == 0;
            if (suite_.path == conversion_path::in_place) {
                ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
            }
            stat(path("OUT.TXT").c_str(), &before);
        }
    }

    // Types both names into the form (whatever the fields held), leaving the
    // ENTER that starts the conversion to the caller.
    void type_names() {
        std::string clear = "DC DC DC DC DC DC DC DC DC DC DC DC";
        session->send_key(clear);
        session->send_text(input_name());
        session->send_key("Enter");
        session->send_key(clear);
        session->send_text(output_file() == "NEW.TXT" ? "new.txt" : "out.txt");
    }

    static bool at_form(const tmux_session::snapshot& shot) {
        return !shot.contains(AGAIN_PROMPT_TEXT) && shot.cursor.visible &&
               shot.cursor.row0 == FIELD_ROW0 && shot.cursor.col0 == INPUT_COL0;
    }

    bool program_ended() const { return read_file(path("status")) != ""; }

    // Where the run came to rest: the again prompt, the form (a refusal), or
    // the program's end. A pipe's writer goes once the conversion has read
    // all it was given, or once the run is at rest without reading it all.
    enum class rest { again, form, ended, none };
    rest wait_for_rest() {
        rest where = rest::none;
        wait_for(
            [&] {
                if (pipe && pipe->unread() == 0) pipe->close_writer();
                if (program_ended()) {
                    where = rest::ended;
                } else {
                    tmux_session::snapshot shot = session->take_snapshot();
                    if (shot.contains(AGAIN_PROMPT_TEXT))
                        where = rest::again;
                    else if (at_form(shot) && shot.row(24).find("Type INPUT") == std::string::npos)
                        where = rest::form;
                }
                return where != rest::none;
            },
            std::chrono::seconds(20));
        if (pipe) pipe->close_writer();
        return where;
    }

    // Every check of a run; each failure is one line of the returned text.
    std::string check_run(rest where, const std::string& message) {
        std::ostringstream failures;
        std::string output = read_file(path(output_file()));
        bool exists = access(path(output_file()).c_str(), F_OK) == 0;
        bool is_new = exists && output == texts_.new_content;
        bool is_old = has_old_output() ? exists && output == texts_.old_content : !exists;
        if (!is_new && !is_old)
            failures << "the output is neither its old content nor the new (" << output.size()
                     << " bytes)\n";
        if (suite_.path != conversion_path::pipe_input &&
            read_file(path("DOC.TXT")) != texts_.document)
            failures << "the document changed\n";
        for (const std::string& name : temporary_files(session->workdir()))
            if (message.find(name) == std::string::npos)
                failures << name << " is left and the screen does not name it\n";
        if (has_old_output() && exists) {
            struct stat after {};
            stat(path(output_file()).c_str(), &after);
            if (after.st_uid != before.st_uid || after.st_gid != before.st_gid)
                failures << "the output's owner changed\n";
            if (after.st_mode != before.st_mode) failures << "the output's mode changed\n";
            if (attribute && attribute_of(path(output_file())) != "kept")
                failures << "the output lost its attribute\n";
            if (suite_.path == conversion_path::in_place) {
                struct stat link_stat {};
                stat(path("LINK.TXT").c_str(), &link_stat);
                if (after.st_ino != before.st_ino || link_stat.st_ino != before.st_ino ||
                    after.st_nlink != 2)
                    failures << "the output's hard link is broken\n";
            }
        }
        failures << check_message(where, message, is_new, is_old);
        return failures.str();
    }

    // What the screen says must fit what became of the output.
    std::string check_message(rest where, const std::string& message, bool is_new, bool is_old) {
        std::ostringstream failures;
        auto says = [&](const char* text) { return message.find(text) != std::string::npos; };
        bool says_left_as_it_was = says("was left as it was") || says("has its old content back");
        bool says_failure = says("Error") || says("Can't be Open") || says("Not Replaced") ||
                            says("Safety Copy Failed") || says("Not Flushed");
        if (says("Damaged") || says("may be incomplete"))
            failures << "says the output is damaged\n";
        // A flush that failed names what the file holds.
        if (says("Restored, Not Flushed") && !is_old)
            failures << "says the old content is back, but it is not\n";
        if ((says("New, Not Flushed") || says("holds the whole new content")) && !is_new)
            failures << "says the file holds the new content, but it does not\n";
        if (says("OUTPUT Untouched") && !is_old) failures << "says untouched, but it is not\n";
        if (where == rest::ended) {
            if (says_left_as_it_was && !is_old) failures << "says left as it was, but it is not\n";
            if (says("was written before the program was stopped") && !is_new)
                failures << "says written, but it is not\n";
            if (is_new && !is_old && says_left_as_it_was)
                failures << "the output is new, but the line says it was left\n";
            if (is_new && !is_old && !says("was written before the program was stopped"))
                failures << "the output was written, but nothing says so\n";
        } else if (is_new && !is_old && says_failure) {
            failures << "the output is new, but row 25 says it failed\n";
        } else if (is_old && !is_new && !says_failure) {
            failures << "the output is old, but row 25 says nothing failed\n";
        }
        if (message.find("Restored") != std::string::npos &&
            suite_.path != conversion_path::in_place)
            failures << "says restored where nothing is written in place\n";
        return failures.str();
    }

    std::string injection(const fault_target& t, int occurrence) const {
        std::string what = suite_.fault == fault_kind::sigterm
                               ? "signal=SIGTERM"
                               : std::string("error=") + fault_name(suite_.fault);
        return t.name + ":" + what + ":when=" + std::to_string(occurrence);
    }

    // One run with the fault at the target; true when it landed there.
    bool run_at(const fault_target& t, int occurrence, run_tally* tally, std::string* landed_on) {
        bool signal = suite_.fault == fault_kind::sigterm;
        if (!session || program_ended()) {
            EXPECT_NO_FATAL_FAILURE(start_session());
            if (::testing::Test::HasFatalFailure()) return false;
        }
        EXPECT_NO_FATAL_FAILURE(prepare_files());
        type_names();
        std::string log = path("fault.log");
        unlink(log.c_str());
        rest where;
        {
            strace_run tracer(session->program_pid(), log, {injection(t, occurrence)});
            EXPECT_TRUE(tracer.attached()) << "strace did not attach";
            session->send_key("Enter");
            where = wait_for_rest();
        }
        if (where == rest::ended) session->wait_for_exit();
        std::string message = where == rest::ended ? session->dump() : session->row_text(24);
        std::vector<std::string> lines = log_lines(log);
        traced_call hit = injected_call(lines, t.name, occurrence, suite_.fault);
        *landed_on = hit.signature;
        ++tally->runs;
        std::string failures =
            where == rest::none ? "the program came to no rest\n" : check_run(where, message);
        if (where == rest::ended) {
            if (signal && session->exit_status() != 128 + SIGTERM && session->exit_status() != 0)
                failures += "ended with status " + std::to_string(session->exit_status()) + "\n";
            if (session->stty_after() != session->stty_before())
                failures += "the terminal's modes were not given back\n";
        }
        if (!failures.empty()) {
            ++tally->violations;
            ADD_FAILURE() << injection(t, occurrence) << " on " << t.signature << "\n"
                          << failures
                          << (signal ? "the signal came after:\n" + signal_context(lines) : "")
                          << "screen:\n"
                          << screen_now_and_as_checked(message);
        }
        if (where == rest::again) {
            session->send_key("Enter");
            EXPECT_TRUE(wait_for([&] { return at_form(session->take_snapshot()); }));
        } else if (where == rest::none) {
            session.reset();
        }
        return hit.signature == t.signature;
    }

    // The screen as it is now, and as the checks read it where that was
    // different (a terminal that had not yet shown the program's last line).
    std::string screen_now_and_as_checked(const std::string& checked) const {
        std::string now = session->dump();
        if (now == checked || checked.rfind("--- tmux screen", 0) != 0) return now;
        return now + "as checked:\n" + checked;
    }

    const fault_suite suite_;
    const sweep_texts& texts_;
    std::unique_ptr<tmux_session> session;
    std::unique_ptr<held_pipe> pipe;
    struct stat before {};
    bool attribute = false;
};

class FaultInjection : public ::testing::TestWithParam<fault_suite> {
  protected:
    void SetUp() override {
        if (!tmux_installed()) GTEST_SKIP() << "skipped: install tmux";
        if (!e2e_wrapper().empty()) GTEST_SKIP() << "strace cannot run under the wrapper";
        int status = 0;
        run_command("command -v strace", &status);
        if (status != 0) GTEST_SKIP() << "strace is not installed";
        if (run_command("strace -qq -o /dev/null true 2>&1; echo $?").find('0') != 0)
            GTEST_SKIP() << "strace cannot trace here (no ptrace)";
    }
};

// The same call of a later conversion can come a call or two later (the
// screen's own calls come with the clock); a run whose fault landed on
// another call still has every check, and is tried again at the next
// occurrence.
constexpr int TRIES = 3;

// The programs of a sweep pass their openings at the same time; the first
// lists the calls, then each takes the next call not yet taken until all
// are done, so the opening's pauses are paid once for all the programs (and
// once a signal for each that a signal ends).
TEST_P(FaultInjection, EveryCallFailedLeavesTheFilesWholeAndTheScreenTruthful) {
    const fault_suite& s = GetParam();
    auto began = std::chrono::steady_clock::now();
    const sweep_texts texts = texts_for(s.path);
    std::vector<std::unique_ptr<fault_worker>> workers;
    for (int i = 0; i < s.workers; ++i) workers.push_back(std::make_unique<fault_worker>(s, texts));

    std::promise<std::vector<fault_target>> listed;
    std::shared_future<std::vector<fault_target>> calls = listed.get_future().share();
    std::atomic<size_t> next_call{0};
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers.size(); ++w) {
        threads.emplace_back([&, w] {
            fault_worker& worker = *workers[w];
            EXPECT_NO_FATAL_FAILURE(worker.start_session());
            if (w == 0) {
                std::vector<fault_target> found;
                if (!::testing::Test::HasFatalFailure()) found = worker.discover();
                listed.set_value(found);
            }
            const std::vector<fault_target>& targets = calls.get();
            for (size_t i = next_call++; i < targets.size(); i = next_call++) {
                if (::testing::Test::HasFatalFailure()) break;
                worker.sweep(targets[i], TRIES);
            }
            worker.quit();
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_FALSE(calls.get().empty()) << "no file system call was seen";

    std::map<std::string, run_tally> table;
    for (const auto& worker : workers) {
        for (const auto& [call, tally] : worker->table) {
            table[call].runs += tally.runs;
            table[call].violations += tally.violations;
            table[call].missed += tally.missed;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    int runs = 0;
    std::cout << "fault table " << s.name << " (" << seconds << " s, " << s.workers
              << " programs at once)\n";
    for (const auto& [call, tally] : table) {
        runs += tally.runs;
        std::cout << "fault-table\t" << s.name << "\t" << call << "\t" << fault_name(s.fault)
                  << "\truns " << tally.runs << "\tviolations " << tally.violations << "\tmissed "
                  << tally.missed << "\n";
    }
    std::cout << "fault-total\t" << s.name << "\truns " << runs << "\tseconds " << seconds << "\n";
}

// A signal ends the program it lands on, so each of its runs pays a new
// opening: more programs at once for it than for an error, which the same
// program survives.
constexpr int WORKERS_FOR_AN_ERROR = 3;
constexpr int WORKERS_FOR_A_SIGNAL = 6;

std::vector<fault_suite> fault_suites() {
    struct path_name {
        conversion_path path;
        const char* name;
    };
    const path_name paths[] = {{conversion_path::new_output, "NewOutput"},
                               {conversion_path::by_rename, "ReplaceByRename"},
                               {conversion_path::in_place, "InPlaceBehindAHardLink"},
                               {conversion_path::pipe_input, "PipeAsInput"}};
    std::vector<fault_suite> suites;
    for (const path_name& p : paths) {
        for (fault_kind f : {fault_kind::eio, fault_kind::enospc, fault_kind::eintr})
            suites.push_back(
                {std::string(p.name) + fault_name(f), p.path, f, WORKERS_FOR_AN_ERROR});
        suites.push_back(
            {std::string(p.name) + "SIGTERM", p.path, fault_kind::sigterm, WORKERS_FOR_A_SIGNAL});
    }
    return suites;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjection, ::testing::ValuesIn(fault_suites()),
                         [](const auto& test) { return test.param.name; });

// --- Two faults: the way out of a failure failing too --------------------------------

// Whether one of the injections is aimed at the call name.
bool aims_at(const std::vector<std::string>& injections, const std::string& name) {
    for (const std::string& injection : injections)
        if (injection.rfind(name + ":", 0) == 0) return true;
    return false;
}

struct second_fault_case {
    std::string name;
    bool in_place;                       // OUT.TXT has a hard link, LINK.TXT
    std::vector<std::string> injections; // the arguments of strace's -e inject=
    const char* message;                 // the head of row 25's message
    bool old_content_in_copy;            // the output is damaged, its old text in the copy
    friend std::ostream& operator<<(std::ostream& out, const second_fault_case& c) {
        return out << c.name;
    }
};

class SecondFault : public e2e_test, public ::testing::WithParamInterface<second_fault_case> {};

// A write fails, and then so does the step that should clean up after it:
// the output is as row 25 says, and the file that stays is named there.
TEST_P(SecondFault, WhatStaysIsNamedAndRow25TellsTheTruth) {
    const second_fault_case& c = GetParam();
    if (!VARNETT_HAVE_PWRITEV && aims_at(c.injections, "pwritev"))
        GTEST_SKIP()
            << "no pwritev in this build: a fault cannot be aimed at the records' writes alone";
    if (!e2e_wrapper().empty()) GTEST_SKIP() << "strace cannot run under the wrapper";
    if (run_command("strace -qq -o /dev/null true 2>&1; echo $?").find('0') != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    const std::string document = document_text(30000);
    const std::string old_content = old_records(c.in_place ? 7000 : 3);
    write_file(path("DOC.TXT"), document);
    write_file(path("OUT.TXT"), old_content);
    if (c.in_place) {
        ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    }
    session->send_text("doc.txt");
    session->send_key("Enter");
    session->send_text("out.txt");
    {
        strace_run tracer(session->program_pid(), path("fault.log"), c.injections);
        ASSERT_TRUE(tracer.attached());
        session->send_key("Enter");
        ASSERT_TRUE(session->wait_for_text(AGAIN_PROMPT_TEXT, std::chrono::seconds(20)));
    }
    std::string row = session->row_text(24);
    EXPECT_NE(row.find(c.message), std::string::npos) << session->dump();
    std::vector<std::string> left = temporary_files(session->workdir());
    ASSERT_EQ(left.size(), 1u) << "the file that could not be removed";
    // The path with its folder, or as much of its end as the row has room for.
    std::string full = session->workdir() + "/" + left[0] + " ";
    size_t dots = row.find("...");
    bool named =
        row.find(full) != std::string::npos ||
        (dots != std::string::npos && row.find("/" + left[0] + " ") != std::string::npos &&
         full.find(row.substr(dots + 3, row.find(' ', dots) - dots - 2)) != std::string::npos);
    EXPECT_TRUE(named) << "row 25 names it with its folder\n" << session->dump();
    if (c.old_content_in_copy) {
        EXPECT_EQ(read_file(path(left[0])), old_content);
        EXPECT_NE(read_file(path("OUT.TXT")), old_content);
    } else {
        EXPECT_EQ(read_file(path("OUT.TXT")), old_content);
    }
    if (c.in_place) {
        EXPECT_EQ(read_file(path("LINK.TXT")), read_file(path("OUT.TXT")));
    }
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(20)));
    EXPECT_EQ(session->stty_after(), session->stty_before());
}

// The records go out in three writes (pwritev) of the writer thread. In
// place, the old content of 7000 records is copied before them in three
// writes (pwrite64) of the main thread, which puts it back the same way.
INSTANTIATE_TEST_SUITE_P(
    Faults, SecondFault,
    ::testing::Values(
        second_fault_case{"TemporaryFileThatCannotBeRemoved",
                          false,
                          {"pwritev:error=EIO:when=2", "unlinkat:error=EIO:when=1"},
                          " OUTPUT File Write Error, Left ",
                          false},
        second_fault_case{"CopyThatCannotBeRemovedAfterTheRestore",
                          true,
                          {"pwritev:error=ENOSPC:when=2", "unlinkat:error=EIO:when=1"},
                          " OUTPUT Write Error, Old File Restored, Left ",
                          false},
        second_fault_case{"CopyThatCannotBeRemovedBeforeAnyRecord",
                          true,
                          {"pwritev:error=ENOSPC:when=1", "unlinkat:error=EIO:when=1"},
                          " OUTPUT File Write Error, Left ",
                          false},
        second_fault_case{"OldContentThatCannotBePutBack",
                          true,
                          {"pwritev:error=EIO:when=2", "pwrite64:error=EIO:when=4"},
                          " OUTPUT Damaged, Old Text in ",
                          true}),
    [](const auto& test) { return test.param.name; });

} // namespace
