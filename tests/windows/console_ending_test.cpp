// The program's ending on Windows, in a program of its own for each case
// (console_ending_child): the exit cleanup, the console given back and the
// exit notice, once each and in that order, with the exit status of the
// end; the ending events handed to the main thread where it can be reached.
#include "screen/platform/console/console_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct child_result {
    DWORD status;
    std::string log;
    double seconds;
};

class ConsoleEnding : public ::testing::Test {
  protected:
    std::filesystem::path folder;

    void SetUp() override {
        folder = std::filesystem::current_path() /
                 ("console_ending_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    child_result run_child(const std::string& how, DWORD event = CTRL_C_EVENT) {
        std::filesystem::path log = folder / (how + "_" + std::to_string(event) + ".log");
        std::string command = std::string("\"") + VARNETT_ENDING_CHILD + "\" \"" + log.string() +
                              "\" " + how + " " + std::to_string(event);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        auto start = std::chrono::steady_clock::now();
        child_result result{0xFFFFFFFF, "", 0};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            ADD_FAILURE() << "could not start " << command;
            return result;
        }
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 99);
            ADD_FAILURE() << how << " did not end within 20 s";
        }
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        result.log = text.str();
        return result;
    }
};

struct event_case {
    DWORD event;
    DWORD status;
};

const event_case ENDING_EVENTS[] = {
    {CTRL_C_EVENT, CONSOLE_EXIT_CTRL_C},        {CTRL_BREAK_EVENT, CONSOLE_EXIT_CTRL_C},
    {CTRL_CLOSE_EVENT, CONSOLE_EXIT_HANGUP},    {CTRL_LOGOFF_EVENT, CONSOLE_EXIT_HANGUP},
    {CTRL_SHUTDOWN_EVENT, CONSOLE_EXIT_HANGUP},
};

TEST(ConsoleEndingEvents, EachEndsWithTheStatusOfItsSignal) {
    for (const event_case& c : ENDING_EVENTS)
        EXPECT_EQ(console_exit_status_for(c.event), c.status) << "event " << c.event;
    EXPECT_EQ(console_exit_status_for(99), 0u);
}

// At a wait the main thread runs the routine itself, at once.
TEST_F(ConsoleEnding, AnEventAtAWaitIsHandedToTheMainThread) {
    for (const event_case& c : ENDING_EVENTS) {
        child_result r = run_child("event-at-wait", c.event);
        EXPECT_EQ(r.status, c.status) << "event " << c.event;
        EXPECT_EQ(r.log, "cleanup main\ngiven-back main\nnotice main\n") << "event " << c.event;
        EXPECT_LT(r.seconds, 1.5) << "event " << c.event;
    }
}

// A main thread that never comes to a wait is held, and the event's own
// thread runs the routine before Windows's five seconds are up.
TEST_F(ConsoleEnding, AMainThreadOutOfReachIsHeldAndTheRoutineRunsAnyway) {
    child_result r = run_child("event-while-busy", CTRL_CLOSE_EVENT);
    EXPECT_EQ(r.status, CONSOLE_EXIT_HANGUP);
    EXPECT_EQ(r.log, "cleanup other\ngiven-back other\nnotice other\n");
    EXPECT_LT(r.seconds, 4.5);
}

// The first event decides; a second one while it ends runs nothing again.
TEST_F(ConsoleEnding, ASecondEventRunsNothingTwice) {
    child_result r = run_child("two-events");
    EXPECT_EQ(r.status, CONSOLE_EXIT_HANGUP);
    EXPECT_EQ(r.log, "cleanup main\ngiven-back main\nnotice main\n");
}

TEST_F(ConsoleEnding, CtrlCAtACheckedReadEndsAsSigintDoes) {
    child_result r = run_child("ctrl-c-read");
    EXPECT_EQ(r.status, CONSOLE_EXIT_CTRL_C);
    EXPECT_EQ(r.log, "cleanup main\ngiven-back main\nnotice main\n");
}

// A crash gives the console back too, and ends with the exception's code.
TEST_F(ConsoleEnding, ACrashRunsTheRoutineAndEndsWithItsCode) {
    child_result r = run_child("crash");
    EXPECT_EQ(r.status, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(r.log, "cleanup main\ngiven-back main\nnotice main\n");
}

// abort() (a failed check in the run time) as well, with the run time's 3.
TEST_F(ConsoleEnding, AnAbortRunsTheRoutine) {
    child_result r = run_child("abort");
    EXPECT_EQ(r.status, 3u);
    EXPECT_EQ(r.log, "cleanup main\ngiven-back main\nnotice main\n");
}

} // namespace
