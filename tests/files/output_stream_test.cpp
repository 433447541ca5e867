// The output's writes behind the conversion: every byte lands in order, a
// failed write in the writer thread is reported at the next put or at the
// close, a file size limit is a failed write and never the end of the
// program, nothing lands after the stream was abandoned or halted, and a
// signal aimed at the writer thread reaches the main thread.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/output_stream.h"
#include "support/files.h"

namespace {

constexpr size_t MIB = 1024 * 1024;

// Bytes that tell their own position, so a byte out of order shows.
std::string pattern(size_t size) {
    std::string bytes(size, 0);
    for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<char>((at * 7 + at / 251) & 0xFF);
    return bytes;
}

bool put(const std::string& bytes, size_t from, size_t size) {
    return output_stream_put(reinterpret_cast<const uint8_t*>(bytes.data()) + from, size);
}

// Puts all of bytes in pieces of piece bytes; false at the first refused put.
bool put_in_pieces(const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece)
        if (!put(bytes, at, std::min(piece, bytes.size() - at))) return false;
    return true;
}

off_t size_of(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return st.st_size;
}

// Runs check in a child process so that it may set limits and signal
// dispositions of its own; the child's exit status is check's answer.
int in_child(int (*check)()) {
    pid_t child = fork();
    if (child == 0) _exit(check());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class OutputStream : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern_path[] = "/tmp/varnett-stream-XXXXXX";
        fd = mkstemp(pattern_path);
        ASSERT_GE(fd, 0);
        path = pattern_path;
    }
    void TearDown() override {
        output_stream_abandon();
        close(fd);
        unlink(path.c_str());
    }
    int fd = -1;
    std::string path;
};

struct piece_case {
    const char* name;
    size_t size;  // bytes in all
    size_t piece; // bytes a put
};
// Named in the listing of the cases by its name alone.
void PrintTo(const piece_case& c, std::ostream* out) {
    *out << c.name;
}

class StreamPieces : public OutputStream, public ::testing::WithParamInterface<piece_case> {};

// Whatever the pieces, the file gets the bytes as they were put, the
// write-back ranges crossed or not.
TEST_P(StreamPieces, EveryByteLandsInOrder) {
    const piece_case& c = GetParam();
    const std::string bytes = pattern(c.size);
    output_stream_open(fd);
    ASSERT_TRUE(put_in_pieces(bytes, c.piece));
    ASSERT_TRUE(output_stream_close());
    EXPECT_EQ(output_stream_error(), 0);
    EXPECT_TRUE(read_file(path) == bytes) << "the file differs from what was put";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamPieces,
    ::testing::Values(piece_case{"Nothing", 0, 1}, piece_case{"OneByte", 1, 1},
                      piece_case{"UnderOneWrite", 1000, 82},
                      piece_case{"ExactlyOneWrite", OUTPUT_WRITE_SIZE, OUTPUT_WRITE_SIZE},
                      piece_case{"RecordsAcrossWrites", 3 * MIB + 5, 82 * 12787},
                      piece_case{"OnePutOfManyWrites", 5 * MIB + 17, 5 * MIB + 17},
                      piece_case{"PastTwoWriteBackRanges", 2 * OUTPUT_WRITE_BACK_SIZE + 3, 65536}),
    [](const auto& test) { return std::string(test.param.name); });

// A stream opened again starts afresh: a second file gets only its own bytes.
TEST_F(OutputStream, EachStreamWritesOnlyItsOwnBytes) {
    const std::string first = pattern(3 * MIB / 2), second = pattern(MIB / 3);
    output_stream_open(fd);
    ASSERT_TRUE(put_in_pieces(first, 4096));
    ASSERT_TRUE(output_stream_close());

    char other_path[] = "/tmp/varnett-stream-XXXXXX";
    int other = mkstemp(other_path);
    ASSERT_GE(other, 0);
    output_stream_open(other);
    ASSERT_TRUE(put_in_pieces(second, 4096));
    ASSERT_TRUE(output_stream_close());
    EXPECT_TRUE(read_file(path) == first);
    EXPECT_TRUE(read_file(other_path) == second);
    close(other);
    unlink(other_path);
}

// A disk that is full: a write of the writer thread fails, and the failure
// comes back at a later put (here as soon as the caller waits for a buffer)
// and at the close; a stream of a few bytes learns it at the close.
TEST_F(OutputStream, AFailedWriteIsReportedAtTheNextPutAndAtTheClose) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    const std::string bytes = pattern(MIB);

    output_stream_open(full);
    int accepted = 0;
    while (accepted < 10 && put(bytes, 0, MIB)) ++accepted;
    EXPECT_LE(accepted, 3) << "the failure must stop the puts once a buffer is waited for";
    EXPECT_FALSE(put(bytes, 0, 10)) << "a failed stream takes nothing more";
    EXPECT_FALSE(output_stream_close());
    EXPECT_EQ(output_stream_error(), ENOSPC);

    output_stream_open(full);
    EXPECT_TRUE(put(bytes, 0, 100)) << "a few bytes only fill the buffer";
    EXPECT_FALSE(output_stream_close());
    EXPECT_EQ(output_stream_error(), ENOSPC);
    close(full);

    output_stream_open(fd);
    EXPECT_EQ(output_stream_error(), 0) << "a new stream starts without the old failure";
    EXPECT_TRUE(put(bytes, 0, 100));
    EXPECT_TRUE(output_stream_close());
}

// Past the file size limit the writer gets a short write, then EFBIG; its
// signal, whose default would end the process, ends nothing. The file holds
// exactly what fitted, and nothing is written after the failure.
int write_past_the_size_limit() {
    signal(SIGXFSZ, SIG_DFL);
    constexpr rlim_t LIMIT = 5 * MIB / 2;
    struct rlimit limit = {LIMIT, LIMIT};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    char path[] = "/tmp/varnett-stream-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 11;
    unlink(path);
    const std::string bytes = pattern(6 * MIB);
    output_stream_open(fd);
    put_in_pieces(bytes, 82 * 100);
    if (output_stream_close()) return 12;
    if (output_stream_error() != EFBIG) return 13;
    if (size_of(fd) != static_cast<off_t>(LIMIT)) return 14;
    std::string kept(LIMIT, 0);
    if (pread(fd, kept.data(), LIMIT, 0) != static_cast<ssize_t>(LIMIT)) return 15;
    if (kept != bytes.substr(0, LIMIT)) return 16;
    // The limit's signal was the writer's own: none is left for this thread.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGXFSZ)) return 17;
    return 0;
}

TEST_F(OutputStream, AFileSizeLimitIsAFailedWriteAndNoEnd) {
    EXPECT_EQ(in_child(write_past_the_size_limit), 0);
}

// A child forked from a process whose writer thread runs has no writer: it
// starts one of its own and its stream works.
int stream_in_a_child() {
    char path[] = "/tmp/varnett-stream-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 10;
    unlink(path);
    const std::string bytes = pattern(3 * MIB);
    output_stream_open(fd);
    if (!put_in_pieces(bytes, 100000) || !output_stream_close()) return 11;
    return size_of(fd) == static_cast<off_t>(bytes.size()) ? 0 : 12;
}

TEST_F(OutputStream, AForkedChildGetsAWriterOfItsOwn) {
    output_stream_open(fd); // the writer thread runs in this process
    ASSERT_TRUE(put(pattern(MIB), 0, MIB));
    ASSERT_TRUE(output_stream_close());
    EXPECT_EQ(in_child(stream_in_a_child), 0);
}

// A writer started ahead of time pages in its buffers while a stream may
// already be opened: the stream waits for it, so no byte put is overwritten.
// In children, so that each one starts its writer afresh.
int stream_as_the_writer_starts() {
    char path[] = "/tmp/varnett-stream-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 10;
    const std::string bytes = pattern(2 * MIB + 5);
    output_stream_prepare(nullptr);
    output_stream_open(fd);
    bool written = put_in_pieces(bytes, 82 * 12787) && output_stream_close();
    bool same = read_file(path) == bytes;
    unlink(path);
    return !written ? 11 : same ? 0 : 12;
}

TEST_F(OutputStream, AStreamOpenedAsTheWriterStartsKeepsEveryByte) {
    for (int run = 0; run < 20; ++run) ASSERT_EQ(in_child(stream_as_the_writer_starts), 0) << run;
}

// An abandoned stream writes nothing of what it still held.
TEST_F(OutputStream, AnAbandonedStreamWritesNoMore) {
    const std::string bytes = pattern(MIB + MIB / 2);
    output_stream_open(fd);
    ASSERT_TRUE(put(bytes, 0, bytes.size()));
    output_stream_abandon();
    off_t kept = size_of(fd);
    EXPECT_TRUE(kept == 0 || kept == static_cast<off_t>(MIB)) << kept;
    EXPECT_FALSE(output_stream_close()) << "nothing was lost silently";
}

// The writer thread of this process, found by the name it gives itself as
// it starts; 0 when none has that name within a few seconds.
pid_t named_writer_thread() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string comm = read_file(std::string("/proc/self/task/") + entry->d_name + "/comm");
        if (comm == "varnett-write\n") found = static_cast<pid_t>(std::atoi(entry->d_name));
    }
    closedir(tasks);
    return found;
}

pid_t writer_thread() {
    for (int look = 0; look < 300; ++look) {
        if (pid_t found = named_writer_thread()) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// The system call a thread sleeps in, as /proc tells it: its number, or -1
// when it runs or sleeps outside one.
long sleeping_in(pid_t thread) {
    std::string state = read_file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    if (state.empty() || !std::isdigit(static_cast<unsigned char>(state[0]))) return -1;
    return std::atol(state.c_str());
}

// The halt, as the way out of the program calls it while the writer is in a
// write: it returns only once that write has ended, and no later write starts
// though more buffers come. Each write to a file opened with O_DSYNC waits
// for the disk, long enough to be seen under way.
TEST_F(OutputStream, AHaltWaitsForTheWriteUnderWayAndLetsNoOtherStart) {
    int synced = open(path.c_str(), O_WRONLY | O_DSYNC | O_CLOEXEC);
    ASSERT_GE(synced, 0);
    const std::string bytes = pattern(16 * MIB);
    output_stream_open(synced);
    ASSERT_TRUE(put(bytes, 0, MIB)); // the writer thread is running now
    pid_t writer = writer_thread();
    ASSERT_NE(writer, 0);
    std::thread filler([&] { put_in_pieces(bytes.substr(MIB), MIB); });
    bool seen = false;
    // The writer's own call: pwritev, or pwrite64 where the build has no pwritev.
    const long write_call = VARNETT_HAVE_PWRITEV ? SYS_pwritev : SYS_pwrite64;
    for (int look = 0; look < 100000 && !seen; ++look) seen = sleeping_in(writer) == write_call;
    if (!seen) {
        filler.join();
        output_stream_abandon();
        close(synced);
        GTEST_SKIP() << "the writes do not wait for this disk: no write is seen under way";
    }
    output_stream_halt();
    long after_halt = sleeping_in(writer);
    off_t at_halt = size_of(synced);
    filler.join();
    output_stream_abandon();
    EXPECT_NE(after_halt, write_call) << "the halt returned while its write went on";
    EXPECT_EQ(size_of(synced), at_halt) << "a write landed after the halt";
    EXPECT_LT(at_halt, static_cast<off_t>(bytes.size()));
    std::string kept = read_file(path);
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
    close(synced);
}

// --- Signals ---------------------------------------------------------------------------

std::atomic<pid_t> handled_in{0};

void note_thread(int) {
    handled_in.store(gettid());
}

// A signal sent to the writer thread alone (as a fault injector delivers one
// at the writer's own write) is taken by the thread that uses the stream.
TEST_F(OutputStream, ASignalAimedAtTheWriterReachesTheMainThread) {
    output_stream_open(fd);
    ASSERT_TRUE(put(pattern(MIB), 0, MIB));
    ASSERT_TRUE(output_stream_close());
    pid_t writer = writer_thread();
    ASSERT_NE(writer, 0) << "no writer thread";

    struct sigaction action = {}, before = {};
    action.sa_handler = note_thread;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    handled_in.store(0);
    ASSERT_EQ(tgkill(getpid(), writer, SIGUSR1), 0);
    output_stream_open(fd);
    EXPECT_TRUE(put(pattern(MIB), 0, MIB));
    EXPECT_TRUE(output_stream_close());
    EXPECT_EQ(handled_in.load(), gettid());
    sigaction(SIGUSR1, &before, nullptr);
}

} // namespace
