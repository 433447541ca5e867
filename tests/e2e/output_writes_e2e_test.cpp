// The output's writes in the real program, seen through strace. What a user
// relies on: every byte of the records is written before the flush, and the
// flush comes before the rename; a signal delivered to the thread that
// writes ends the program like any other, leaving the output as it was,
// renamed or written in place. Apart from those, one test pins the design
// of the writes, which no user sees: 1 MiB writes (pwritev) from a thread
// of their own, and the disk's write-back of each 8 MiB started from a third
// thread while the conversion runs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/tmux.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* AGAIN = "Do you want to shoot another Document";
constexpr const char* STOPPED_LINE = "varnett: the conversion was stopped; the output file ";
constexpr size_t MIB = 1024 * 1024;
constexpr int DOCUMENT_LINES = 256 * 1024; // 79 columns and CR LF: 20.25 MiB of records

constexpr int FIELD_COL0 = 22;
constexpr int FIELD_ROW0 = 8;

std::string document_of_lines(int count) {
    std::string line(79, 'x');
    line += "\r\n";
    std::string text;
    text.reserve(line.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

// One traced system call of one thread.
struct traced_call {
    double time;
    std::string text;
};

class OutputWritesE2E : public e2e_test {
  protected:
    void SetUp() override {
        if (!e2e_wrapper().empty()) GTEST_SKIP() << "strace cannot run under the wrapper";
        int status = 0;
        strace = run_command("command -v strace", &status);
        while (!strace.empty() && strace.back() == '\n') strace.pop_back();
        if (status != 0 || strace.empty()) GTEST_SKIP() << "strace is not installed";
        if (run_command("strace -qq -f -o /dev/null true 2>&1; echo $?").find('0') != 0)
            GTEST_SKIP() << "strace cannot trace here (no ptrace)";
    }

    void start_traced(const std::vector<std::string>& strace_args) {
        tmux_options options;
        options.args = strace_args;
        options.args.push_back(varnett_binary());
        ASSERT_NO_FATAL_FAILURE(start(options, strace));
        ASSERT_NO_FATAL_FAILURE(pass_opening());
        ASSERT_TRUE(session->wait_until(
            [&] {
                tmux_cursor c = session->cursor();
                return session->screen_contains("INPUT   File") && c.visible &&
                       c.row0 == FIELD_ROW0 && c.col0 == FIELD_COL0;
            },
            std::chrono::seconds(30)))
            << "the form did not come";
    }

    void enter_names(const std::string& input, const std::string& output) {
        session->send_text(input);
        session->send_key("Enter");
        session->send_text(output);
        session->send_key("Enter");
    }

    // The calls of each thread, from strace -ff -ttt -o trace: one file per thread.
    std::map<int, std::vector<traced_call>> calls_by_thread() const {
        std::map<int, std::vector<traced_call>> threads;
        for (const auto& entry : fs::directory_iterator(session->workdir())) {
            std::string name = entry.path().filename().string();
            if (name.rfind("trace.", 0) != 0) continue;
            int id = std::atoi(name.c_str() + 6);
            std::stringstream log(read_file(entry.path().string()));
            for (std::string line; std::getline(log, line);) {
                size_t blank = line.find(' ');
                if (blank == std::string::npos) continue;
                threads[id].push_back({std::atof(line.c_str()), line.substr(blank + 1)});
            }
        }
        return threads;
    }

    std::map<int, std::vector<traced_call>> convert_traced(int lines, const char* strace_calls);

    std::string strace;
};

std::string all_calls(const std::map<int, std::vector<traced_call>>& threads) {
    std::string text;
    for (const auto& [id, calls] : threads) {
        text += "thread " + std::to_string(id) + ":\n";
        for (const traced_call& call : calls) text += "  " + call.text + "\n";
    }
    return text;
}

// The temporary file in a trace, and the main thread's flush and rename of it.
struct temporary_file_calls {
    int main_thread = 0; // the thread that creates the file
    std::string fd;
    double flushed_at = 0;
    double renamed_at = 0;
};

temporary_file_calls find_temporary_file(const std::map<int, std::vector<traced_call>>& threads) {
    const std::regex created(R"(openat\(.*\.varnett-.*O_CREAT.*= (\d+))");
    temporary_file_calls file;
    for (const auto& [id, calls] : threads)
        for (const traced_call& call : calls) {
            std::smatch match;
            if (file.fd.empty() && std::regex_search(call.text, match, created)) {
                file.main_thread = id;
                file.fd = match[1];
            } else if (!file.fd.empty() && id == file.main_thread && file.flushed_at == 0 &&
                       call.text.rfind("fsync(" + file.fd + ")", 0) == 0) {
                file.flushed_at = call.time;
            } else if (id == file.main_thread &&
                       (call.text.rfind("rename", 0) == 0 || call.text.rfind("linkat", 0) == 0) &&
                       call.text.find(".varnett-") != std::string::npos) {
                // A new name is taken by a link where the build has no renameat2.
                file.renamed_at = call.time;
            }
        }
    return file;
}

// A conversion of lines records, traced as strace_calls says, through to the
// program's end; returns the calls of each thread.
std::map<int, std::vector<traced_call>> OutputWritesE2E::convert_traced(int lines,
                                                                        const char* strace_calls) {
    start_traced(
        {"-qq", "-ff", "-ttt", "-o", "trace", "-e", strace_calls, "-e", "abbrev=all", "-s", "0"});
    if (HasFatalFailure()) return {};
    write_file(path("DOC.TXT"), document_of_lines(lines));
    enter_names("doc.txt", "out.txt");
    EXPECT_TRUE(session->wait_for_text(AGAIN, std::chrono::seconds(60)));
    session->send_key("Escape");
    EXPECT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(fs::file_size(path("OUT.TXT")), static_cast<size_t>(lines) * 82);
    return calls_by_thread();
}

// Whatever call writes them, every byte of the records reaches the temporary
// file before its flush, and the flush comes before the rename.
TEST_F(OutputWritesE2E, EveryByteIsWrittenBeforeTheFlushAndTheFlushBeforeTheRename) {
    constexpr int LINES = 40000; // 3.1 MiB of records, several writes of any size
    auto threads = convert_traced(LINES, "trace=openat,write,writev,pwrite64,pwritev,pwritev2,"
                                         "fsync,fdatasync,rename,renameat,renameat2,linkat");
    ASSERT_FALSE(HasFatalFailure());
    const std::string trace = all_calls(threads);
    temporary_file_calls file = find_temporary_file(threads);
    ASSERT_FALSE(file.fd.empty()) << trace;
    ASSERT_GT(file.flushed_at, 0) << "the temporary file is flushed\n" << trace;
    ASSERT_GT(file.renamed_at, file.flushed_at) << trace;

    // write(5, ""..., 82) = 82, pwritev(5, [...], 1, 0) = 1048576, ...
    const std::regex written("^(write|writev|pwrite64|pwritev|pwritev2)\\(" + file.fd +
                             R"(,.*\) = (\d+))");
    size_t total = 0;
    for (const auto& [id, calls] : threads)
        for (const traced_call& call : calls) {
            std::smatch match;
            if (!std::regex_search(call.text, match, written)) continue;
            total += std::stoul(match[2]);
            EXPECT_LT(call.time, file.flushed_at) << "a write after the flush: " << call.text;
        }
    EXPECT_EQ(total, static_cast<size_t>(LINES) * 82) << trace;
}

// This test pins a design choice, not a behaviour a user sees: the records
// go out in 1 MiB writes (pwritev) from a thread of their own, and the disk's
// write-back of each 8 MiB is started (sync_file_range) before the flush.
// A change of that design changes this test on purpose; the behaviour stays
// checked by the test above.
TEST_F(OutputWritesE2E, DesignPinnedMegabyteWritesFromTheirOwnThreadAndWriteBackOf8MiB) {
    if (!VARNETT_HAVE_PWRITEV || !VARNETT_HAVE_SYNC_FILE_RANGE)
        GTEST_SKIP() << "no pwritev or sync_file_range in this build: the design pinned is Linux's";
    auto threads = convert_traced(
        DOCUMENT_LINES, "trace=openat,pwritev,sync_file_range,fsync,rename,renameat,renameat2");
    ASSERT_FALSE(HasFatalFailure());
    const size_t output_size = static_cast<size_t>(DOCUMENT_LINES) * 82;
    const std::string trace = all_calls(threads);
    temporary_file_calls file = find_temporary_file(threads);
    ASSERT_FALSE(file.fd.empty()) << trace;
    ASSERT_GT(file.flushed_at, 0) << "the temporary file is flushed\n" << trace;
    const int main_thread = file.main_thread;
    const std::string& temp_fd = file.fd;
    const double flushed_at = file.flushed_at;

    // pwritev(5, [{iov_base=""..., iov_len=1048576}], 1, 0) = 1048576
    const std::regex written("^pwritev\\(" + temp_fd + R"(, \[.*\], 1, (\d+)\) = (\d+))");
    const std::regex write_back("^sync_file_range\\(" + temp_fd +
                                R"(, (\d+), (\d+), SYNC_FILE_RANGE_WRITE\) = 0)");
    std::vector<size_t> sizes;
    std::vector<size_t> ranges;
    std::set<int> writing_threads, write_back_threads;
    double last_write_at = 0;
    size_t offset = 0;
    for (const auto& [id, calls] : threads)
        for (const traced_call& call : calls) {
            std::smatch match;
            if (std::regex_search(call.text, match, written)) {
                EXPECT_NE(id, main_thread) << "a write of the records from the main thread";
                EXPECT_EQ(std::stoul(match[1]), offset) << "each write follows the one before";
                offset += std::stoul(match[2]);
                sizes.push_back(std::stoul(match[2]));
                writing_threads.insert(id);
                last_write_at = std::max(last_write_at, call.time);
            } else if (std::regex_search(call.text, match, write_back)) {
                EXPECT_LT(call.time, flushed_at);
                EXPECT_EQ(std::stoul(match[2]), 8 * MIB);
                ranges.push_back(std::stoul(match[1]));
                write_back_threads.insert(id);
            }
        }
    ASSERT_FALSE(sizes.empty()) << trace;
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        if (i + 1 < sizes.size()) {
            EXPECT_EQ(sizes[i], MIB) << "write " << i;
        }
    }
    EXPECT_EQ(total, output_size);
    EXPECT_EQ(ranges, (std::vector<size_t>{0, 8 * MIB})) << trace;
    // The write-back is started by a third thread, so the writer only writes.
    EXPECT_EQ(writing_threads.size(), 1u) << trace;
    EXPECT_EQ(write_back_threads.size(), 1u) << trace;
    EXPECT_EQ(write_back_threads.count(main_thread), 0u) << trace;
    for (int id : write_back_threads) EXPECT_EQ(writing_threads.count(id), 0u) << trace;
    EXPECT_LT(last_write_at, flushed_at) << "every write ends before the flush";
}

struct writer_signal_case {
    const char* name;
    bool hard_link; // the output is written in place
};
// Named in the listing of the cases by its name alone.
void PrintTo(const writer_signal_case& c, std::ostream* out) {
    *out << c.name;
}

class WriterSignalE2E : public OutputWritesE2E,
                        public ::testing::WithParamInterface<writer_signal_case> {};

// SIGTERM delivered to the writer thread at its first start of write-back,
// 8 MiB into the new content (without sync_file_range, at its ninth write
// of a megabyte): the program ends with SIGTERM's status, the old output
// stays (put back, in place), no file of the program's is left.
TEST_P(WriterSignalE2E, EndsTheProgramAndLeavesTheOutputAsItWas) {
    const char* injection = VARNETT_HAVE_SYNC_FILE_RANGE
                                ? "inject=sync_file_range:signal=SIGTERM:when=1"
                                : "inject=pwrite64:signal=SIGTERM:when=9";
    ASSERT_NO_FATAL_FAILURE(start_traced(
        {"-qq", "-f", "-o", "/dev/null", "-e", "trace=sync_file_range,pwrite64", "-e", injection}));
    write_file(path("DOC.TXT"), document_of_lines(DOCUMENT_LINES));
    const std::string old_output = record_of("the old output");
    write_file(path("OUT.TXT"), old_output);
    if (GetParam().hard_link) {
        ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    }
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(60)))
        << "the program did not end: the signal stayed with the writer";
    EXPECT_EQ(session->exit_status(), 128 + SIGTERM);
    EXPECT_EQ(session->stty_after(), session->stty_before());
    EXPECT_EQ(read_file(path("OUT.TXT")), old_output);
    if (GetParam().hard_link) {
        EXPECT_EQ(read_file(path("LINK.TXT")), old_output);
    }
    EXPECT_EQ(temporary_files(session->workdir()), std::vector<std::string>{});
    EXPECT_TRUE(session->wait_for_text(std::string(STOPPED_LINE) + "OUT.TXT was left as it was"));
}

INSTANTIATE_TEST_SUITE_P(Ways, WriterSignalE2E,
                         ::testing::Values(writer_signal_case{"ByRename", false},
                                           writer_signal_case{"InPlace", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A conversion names its files by the folders it holds open and reads no
// path back through /proc: by rename, and in place with its copy of the old
// content. A name that stays is looked up only when it must be shown.
class KnownPathsE2E : public OutputWritesE2E,
                      public ::testing::WithParamInterface<writer_signal_case> {};

TEST_P(KnownPathsE2E, AConversionReadsNoDescriptorPathBack) {
    ASSERT_NO_FATAL_FAILURE(
        start_traced({"-qq", "-f", "-o", "trace", "-e", "trace=readlink,readlinkat", "-s", "256"}));
    write_file(path("DOC.TXT"), document_of_lines(1000));
    write_file(path("OUT.TXT"), record_of("the old output"));
    if (GetParam().hard_link) {
        ASSERT_EQ(link(path("OUT.TXT").c_str(), path("LINK.TXT").c_str()), 0);
    }
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN, std::chrono::seconds(60)));
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    EXPECT_EQ(fs::file_size(path("OUT.TXT")), 1000u * 82);
    const std::string trace = read_file(path("trace"));
    EXPECT_EQ(trace.find("/proc/self/fd/"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Ways, KnownPathsE2E,
                         ::testing::Values(writer_signal_case{"ByRename", false},
                                           writer_signal_case{"InPlace", true}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
