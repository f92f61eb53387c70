// The stand-in helper leaves no process behind, however its start ends.
#include "tests/support/standin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vorn::testing {
namespace {

// This process's children, ended ones not yet reaped included.
std::string children() {
    std::string all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

TEST(StandInHelper, AStartThatFailsLeavesNoProcess) {
    StandIn first;
    const std::string before = children();
    // The first one holds the port, so the second cannot listen and never prints its addresses.
    EXPECT_THROW(StandIn(port_of(first.update_url())), std::runtime_error);
    EXPECT_EQ(children(), before);
}

} // namespace
} // namespace vorn::testing
