// The output's writes in the real program, seen through strace: the records
// go out in 1 MiB writes (pwritev) from a thread of their own, the disk's write-back of
// each 8 MiB is started while the conversion runs, and the flush before the
// rename comes after every write. A signal delivered to that thread at its
// own system call ends the program like any other, leaving the output as it
// was, renamed or written in place.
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

TEST_F(OutputWritesE2E, MegabyteWritesFromTheirOwnThreadWithTheDiskStartedBeforeTheFlush) {
    ASSERT_NO_FATAL_FAILURE(
        start_traced({"-qq", "-ff", "-ttt", "-o", "trace", "-e",
                      "trace=openat,pwritev,sync_file_range,fsync,rename,renameat,renameat2", "-e",
                      "abbrev=all", "-s", "0"}));
    const std::string document = document_of_lines(DOCUMENT_LINES);
    write_file(path("DOC.TXT"), document);
    enter_names("doc.txt", "out.txt");
    ASSERT_TRUE(session->wait_for_text(AGAIN, std::chrono::seconds(60)));
    session->send_key("Escape");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(30)));
    const size_t output_size = static_cast<size_t>(DOCUMENT_LINES) * 82;
    ASSERT_EQ(fs::file_size(path("OUT.TXT")), output_size);

    auto threads = calls_by_thread();
    const std::string trace = all_calls(threads);
    // The thread that creates the temporary file is the main thread.
    const std::regex created(R"(openat\(.*\.varnett-.*O_CREAT.*= (\d+))");
    int main_thread = 0;
    std::string temp_fd;
    double flushed_at = 0, renamed_at = 0;
    for (const auto& [id, calls] : threads)
        for (const traced_call& call : calls) {
            std::smatch match;
            if (temp_fd.empty() && std::regex_search(call.text, match, created)) {
                main_thread = id;
                temp_fd = match[1];
            } else if (!temp_fd.empty() && id == main_thread && flushed_at == 0 &&
                       call.text.rfind("fsync(" + temp_fd + ")", 0) == 0) {
                flushed_at = call.time;
            } else if (id == main_thread && call.text.rfind("rename", 0) == 0 &&
                       call.text.find(".varnett-") != std::string::npos) {
                renamed_at = call.time;
            }
        }
    ASSERT_FALSE(temp_fd.empty()) << trace;
    ASSERT_GT(flushed_at, 0) << "the temporary file is flushed\n" << trace;
    ASSERT_GT(renamed_at, flushed_at) << trace;

    // pwritev(5, [{iov_base=""..., iov_len=1048576}], 1, 0) = 1048576
    const std::regex written("^pwritev\\(" + temp_fd + R"(, \[.*\], 1, (\d+)\) = (\d+))");
    const std::regex write_back("^sync_file_range\\(" + temp_fd +
                                R"(, (\d+), (\d+), SYNC_FILE_RANGE_WRITE\) = 0)");
    std::vector<size_t> sizes;
    std::vector<size_t> ranges;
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
                last_write_at = std::max(last_write_at, call.time);
            } else if (std::regex_search(call.text, match, write_back)) {
                EXPECT_LT(call.time, flushed_at);
                EXPECT_EQ(std::stoul(match[2]), 8 * MIB);
                ranges.push_back(std::stoul(match[1]));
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
// 8 MiB into the new content: the program ends with SIGTERM's status, the
// old output stays (put back, in place), no file of the program's is left.
TEST_P(WriterSignalE2E, EndsTheProgramAndLeavesTheOutputAsItWas) {
    ASSERT_NO_FATAL_FAILURE(
        start_traced({"-qq", "-f", "-o", "/dev/null", "-e", "trace=sync_file_range", "-e",
                      "inject=sync_file_range:signal=SIGTERM:when=1"}));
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

} // namespace
