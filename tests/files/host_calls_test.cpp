// The file side's calls that a system may lack, with the same guarantees in
// the build that takes their POSIX fallbacks (make test-fallbacks): a name
// taken by the no-replace rename is never replaced, a folder is named by
// its path, the writer's waits see every wake, and the terminal's waits
// and wake pipe behave alike with poll() and with select().
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "files/host_calls.h"
#include "screen/platform/system_calls.h"
#include "support/files.h"

namespace {

class HostCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnett-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_fd, 0);
    }
    void TearDown() override {
        close(folder_fd);
        for (const std::string& name : folder_entries(folder))
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
    int folder_fd = -1;
};

// A taken name keeps its file, and the file that would have taken it keeps
// its own name; a free name is taken, and the old name goes.
TEST_F(HostCalls, ARenameThatMustNotReplaceNeverDoes) {
    write_file(path("NEW"), "new");
    write_file(path("TAKEN"), "theirs");
    errno = 0;
    EXPECT_EQ(host_rename_no_replace(folder_fd, "NEW", "TAKEN"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(path("TAKEN")), "theirs");
    EXPECT_EQ(read_file(path("NEW")), "new");

    EXPECT_EQ(host_rename_no_replace(folder_fd, "NEW", "FREE"), 0);
    EXPECT_EQ(read_file(path("FREE")), "new");
    struct stat st {};
    EXPECT_NE(lstat(path("NEW").c_str(), &st), 0) << "the old name stays";
    EXPECT_EQ(st.st_nlink, 0u);
    ASSERT_EQ(lstat(path("FREE").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the file keeps a second name";
}

// The exchange swaps the two files where the system can, and says ENOSYS
// (touching nothing) where it cannot.
TEST_F(HostCalls, AnExchangeSwapsOrSaysItCannot) {
    write_file(path("ONE"), "one");
    write_file(path("OTHER"), "other");
    int result = host_rename_exchange(folder_fd, "ONE", "OTHER");
    if (HOST_CAN_EXCHANGE_NAMES) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_file(path("ONE")), "other");
        EXPECT_EQ(read_file(path("OTHER")), "one");
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_EQ(read_file(path("ONE")), "one");
        EXPECT_EQ(read_file(path("OTHER")), "other");
    }
}

// A folder is named by its absolute path, also where it was remembered by
// a path relative to the working folder.
TEST_F(HostCalls, AFolderIsNamedByItsAbsolutePath) {
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    std::string relative = folder.substr(std::string("/tmp/").size());
    host_remember_folder_of(folder_fd, (relative + "/OUT.TXT").c_str());
    char named[PATH_MAX];
    size_t length = host_folder_path(folder_fd, named, sizeof named);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(std::string(named, length), folder);
}

// Every entry is offered in turn until one is taken.
std::string sought;
bool take_sought(const char* name) {
    return sought == name;
}

TEST_F(HostCalls, AFolderIsReadUpToTheEntrySought) {
    for (int i = 0; i < 300; ++i) write_file(path("entry" + std::to_string(i)), "");
    sought = "entry299";
    EXPECT_TRUE(host_find_in_folder(folder_fd, take_sought));
    sought = "missing";
    EXPECT_FALSE(host_find_in_folder(folder_fd, take_sought));
}

// A waiter on a counter wakes once it moves, however the wake and the wait
// fall: many hand-overs in a row, each waited for, none lost.
TEST(HostWaits, NoWakeIsLost) {
    std::atomic<unsigned> posted{0};
    std::atomic<unsigned> taken{0};
    constexpr unsigned ROUNDS = 20000;
    std::thread taker([&] {
        for (unsigned round = 0; round < ROUNDS; ++round) {
            while (posted.load() == round) host_wait_while_equal(&posted, round, -1);
            taken.store(round + 1);
            host_wake_waiters(&taken);
        }
    });
    for (unsigned round = 0; round < ROUNDS; ++round) {
        posted.store(round + 1);
        host_wake_waiters(&posted);
        while (taken.load() == round) host_wait_while_equal(&taken, round, -1);
    }
    taker.join();
    EXPECT_EQ(taken.load(), ROUNDS);
}

// A bounded wait on a counter that never moves returns after its time.
TEST(HostWaits, ABoundedWaitEnds) {
    std::atomic<unsigned> still{7};
    auto start = std::chrono::steady_clock::now();
    host_wait_while_equal(&still, 7, 20L * 1000 * 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The wake pipe does not block and is closed on exec; a wait sees its byte,
// and a closed writer is a readable end.
TEST(PlatformCalls, TheWakePipeAndItsWait) {
    int ends[2] = {-1, -1};
    ASSERT_TRUE(platform_open_pipe(ends));
    for (int fd : ends) {
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    platform_watch watch = {ends[0], platform_want::read, false, false};
    EXPECT_EQ(platform_wait(&watch, 1, 0), 0) << "nothing to read yet";
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(platform_wait(&watch, 1, 1000), 1);
    EXPECT_TRUE(watch.ready);
    char byte;
    ASSERT_EQ(read(ends[0], &byte, 1), 1);
    close(ends[1]);
    EXPECT_EQ(platform_wait(&watch, 1, 1000), 1);
    EXPECT_TRUE(watch.ready || watch.hung_up) << "the writer's end is gone";
    close(ends[0]);
}

} // namespace
