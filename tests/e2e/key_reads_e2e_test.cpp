// What a key costs the real program: each key typed is one read of the
// terminal, and no read that finds nothing, seen by strace.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/e2e_fixture.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

bool strace_installed() {
    int status = 0;
    run_command("strace -V >/dev/null 2>&1", &status);
    return status == 0;
}

class KeyReads : public e2e_test {};

TEST_F(KeyReads, EachKeyIsOneReadAndNoReadFindsNothing) {
    if (!strace_installed()) GTEST_SKIP() << "skipped: install strace";
    tmux_options traced;
    traced.args = {"-qq", "-e", "trace=read", "-o", "reads.log", varnett_binary()};
    ASSERT_NO_FATAL_FAILURE(start_at_form(traced, "strace"));
    const std::string log = path("reads.log");
    size_t before = read_file(log).size();

    const std::string keys = "keys";
    const std::string shown = "KEYS"; // the field upper-cases them
    for (size_t i = 0; i < keys.size(); ++i) {
        session->send_text(keys.substr(i, 1));
        ASSERT_TRUE(session->wait_until([&] {
            return field_shows(*session, INPUT_COL0, shown.substr(0, i + 1));
        })) << "the key "
            << keys[i];
    }

    std::istringstream calls(read_file(log).substr(before));
    int key_reads = 0;
    for (std::string call; std::getline(calls, call);) {
        EXPECT_EQ(call.find("= -1"), std::string::npos) << "a read that found nothing: " << call;
        if (call.rfind("read(0,", 0) == 0) ++key_reads;
    }
    EXPECT_EQ(key_reads, static_cast<int>(keys.size())) << read_file(log).substr(before);
}

} // namespace
