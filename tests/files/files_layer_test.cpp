// The host files driven through their header alone, as the conversion drives
// them, with no screen: the document read, records put, the output committed
// or aborted, and the wait step called only while a pipe keeps the reader
// waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/files.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

const uint8_t* form_name(const char* name) {
    return reinterpret_cast<const uint8_t*>(name);
}

// The wait step: the first call plays the pipe's writer, which comes with
// the document's bytes and goes.
int steps_called;
const char PIPE_BYTES[] = "from the pipe";

int write_the_pipe_once() {
    if (steps_called++ == 0) {
        int fd = open("PIPE", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            if (write(fd, PIPE_BYTES, sizeof PIPE_BYTES - 1) < 0) steps_called = -1000;
            close(fd);
        }
    }
    return -1;
}

const files_progress PROGRESS = {write_the_pipe_once};

// Should the step never be called, a writer of its own comes after a few
// seconds with other bytes, so the test fails instead of waiting for ever.
constexpr char LATE_BYTES[] = "a late writer: the step was not called";

pid_t start_late_writer() {
    pid_t writer = fork();
    if (writer == 0) {
        sleep(5);
        int fd = open("PIPE", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && write(fd, LATE_BYTES, sizeof LATE_BYTES - 1) < 0) _exit(1);
        _exit(0);
    }
    return writer;
}

void stop_late_writer(pid_t writer) {
    if (writer <= 0) return;
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

class FilesLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnett-layer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = fs::current_path();
        fs::current_path(folder);
        steps_called = 0;
    }
    void TearDown() override {
        files_close_document();
        fs::current_path(previous);
        fs::remove_all(folder);
    }

    // The whole document through files_read_document, or "<failed>".
    static std::string read_document() {
        std::string got;
        uint8_t buffer[64];
        for (;;) {
            long length = files_read_document(buffer, sizeof buffer);
            if (length < 0) return "<failed>";
            if (length == 0) return got;
            got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
        }
    }

    fs::path folder;
    fs::path previous;
};

struct layer_case {
    const char* name;
    bool pipe;       // the document is a named pipe, else a file
    bool old_output; // OUT.TXT is there before
    bool commit;     // else aborted with a read error
    files_outcome outcome;
    friend void PrintTo(const layer_case& c, std::ostream* out) { *out << c.name; }
};

class FilesLayerCases : public FilesLayer, public ::testing::WithParamInterface<layer_case> {};

// A committed output holds exactly the records put, an aborted one is as it
// was, and neither leaves a file of the layer's own. The step is the pipe's
// alone.
TEST_P(FilesLayerCases, ACommitPutsTheRecordsInPlaceAndAnAbortLeavesTheOldOutput) {
    const layer_case& c = GetParam();
    std::string document = "from the file";
    pid_t late_writer = -1;
    if (c.pipe) {
        ASSERT_EQ(mkfifo("PIPE", 0644), 0);
        document = PIPE_BYTES;
        late_writer = start_late_writer();
        ASSERT_GE(late_writer, 0);
    } else {
        write_file("PIPE", document);
    }
    if (c.old_output) write_file("OUT.TXT", "the old output");

    ASSERT_TRUE(files_open_document(form_name("PIPE")));
    ASSERT_TRUE(files_hold_document(form_name("PIPE")));
    ASSERT_EQ(files_begin_output(form_name("OUT.TXT"), PROGRESS), files_outcome::done);
    EXPECT_FALSE(files_output_in_place());
    EXPECT_EQ(read_document(), document);
    stop_late_writer(late_writer);
    EXPECT_EQ(steps_called, c.pipe ? 1 : 0);
    const std::string records = record_of(document);
    ASSERT_TRUE(
        files_put_records(reinterpret_cast<const uint8_t*>(records.data()), records.size()));
    files_close_document();
    files_outcome outcome =
        c.commit ? files_commit_output() : files_abort_output(files_outcome::read_error);
    EXPECT_EQ(outcome, c.outcome);
    files_conversion_reported();

    if (c.commit)
        EXPECT_EQ(read_file("OUT.TXT"), records);
    else if (c.old_output)
        EXPECT_EQ(read_file("OUT.TXT"), "the old output");
    else
        EXPECT_FALSE(fs::exists("OUT.TXT"));
    EXPECT_EQ(temporary_files("."), std::vector<std::string>{});
    EXPECT_STREQ(files_left_behind_path(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Layer, FilesLayerCases,
    ::testing::Values(layer_case{"FileCommitted", false, false, true, files_outcome::done},
                      layer_case{"FileOverAnOldOutput", false, true, true, files_outcome::done},
                      layer_case{"PipeCommitted", true, false, true, files_outcome::done},
                      layer_case{"FileAborted", false, true, false, files_outcome::read_error},
                      layer_case{"PipeAbortedWithNoOldOutput", true, false, false,
                                 files_outcome::read_error}),
    [](const auto& test) { return std::string(test.param.name); });

// The output's refusals come before any file is made, and leave nothing to
// commit or abort.
TEST_F(FilesLayer, AnOutputThatIsTheDocumentOrAFolderIsRefused) {
    write_file("IN.DOC", "text");
    fs::create_directory("FOLDER");
    ASSERT_EQ(symlink("IN.DOC", "ALIAS.DOC"), 0);
    struct refusal {
        const char* output;
        files_outcome outcome;
    } const refusals[] = {
        {"IN.DOC", files_outcome::output_is_input},
        {"ALIAS.DOC", files_outcome::output_is_input},
        {"FOLDER", files_outcome::output_cant_open},
        {"NONE\\OUT.TXT", files_outcome::output_cant_open},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.output);
        ASSERT_TRUE(files_hold_document(form_name("IN.DOC")));
        EXPECT_EQ(files_begin_output(form_name(r.output), PROGRESS), r.outcome);
        EXPECT_EQ(temporary_files("."), std::vector<std::string>{});
    }
    EXPECT_EQ(read_file("IN.DOC"), "text");
}

} // namespace
