// The end-to-end tests run the build of the program they are pointed at
// (VARNETT_E2E_BINARY): a run against the static build that started the one
// built beside the tests instead would pass and prove nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/e2e_fixture.h"

namespace {

class ProgramUnderTestE2E : public e2e_test {};

// The file a process runs, as /proc names it.
std::string running_file(int pid) {
    std::error_code error;
    auto file = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? "" : file.string();
}

TEST_F(ProgramUnderTestE2E, IsTheBuildTheEnvironmentNames) {
    ASSERT_NO_FATAL_FAILURE(start_at_form());
    const char* named = std::getenv("VARNETT_E2E_BINARY");
    const std::string expected =
        std::filesystem::canonical(named && *named ? named : varnett_binary()).string();
    EXPECT_EQ(running_file(session->program_pid()), expected);
}

} // namespace
