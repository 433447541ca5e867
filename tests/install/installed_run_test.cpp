// The program as a user starts it after an install or with `make run`, in
// the end-to-end fixture's tmux: the shell command in VARNETT_RUN_COMMAND,
// through both key waits of the opening to the form, then /Q, which must
// end it with status 0. install_tests.sh runs it; it is no ctest case of
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/e2e_fixture.h"
#include "support/screen_texts.h"
#include "support/tmux.h"

namespace {

using InstalledRun = e2e_test;

TEST_F(InstalledRun, PassesTheOpeningAndQuits) {
    const char* command = std::getenv("VARNETT_RUN_COMMAND");
    ASSERT_NE(command, nullptr) << "VARNETT_RUN_COMMAND names the shell command to run";
    tmux_options options;
    options.term = "xterm-256color";
    options.args = {"-c", command};
    session = std::make_unique<tmux_session>("/bin/sh", options);
    ASSERT_TRUE(session->started()) << "tmux did not start";
    // A command such as make run on a fresh clone configures and builds
    // before the program draws its first screen; the bound only keeps a
    // broken build from hanging the test.
    ASSERT_TRUE(session->wait_for_text(INTRO_KEY_TEXT, std::chrono::seconds(180)))
        << "the opening never came";
    ASSERT_NO_FATAL_FAILURE(reach_form());
    session->send_text("/q");
    session->send_key("Enter");
    ASSERT_TRUE(session->wait_for_exit(std::chrono::seconds(60))) << "the program did not end";
    EXPECT_EQ(session->exit_status(), 0) << "the status after /Q";
}

} // namespace
