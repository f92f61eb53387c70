// The application of a start that runs the update stages beside the engine: until they are done,
// what the main thread writes while it handles an event (the pages' loads, failures and refusals)
// is held, so that it follows the stages' lines.
#pragma once

#include "host/guarded_application.h"

#include <cstddef>
#include <string>

namespace vorn {

// The pages' injections wait as well (see NoticeRecord). Two kinds of event are let through: the
// stages' own hand-overs to this thread, posted to the application itself, and a second start's
// request to the raise server, which answers while a download runs.
class StartApplication final : public GuardedApplication {
public:
    StartApplication(int& argc, char** argv) : GuardedApplication(argc, argv) {}

    // Main thread: ends the hold, and writes what was held unless the run ends here.
    void release_lines(bool write);

    bool notify(QObject* receiver, QEvent* event) override;

    // A page that reloads itself all through a long download must not fill the memory: the first
    // lines are kept, the rest counted.
    static constexpr std::size_t MAX_HELD_BYTES = 256 * 1024;

private:
    void keep_within_bound();
    static bool for_raise_server(const QObject* object);

    bool holding_ = true;
    std::string held_;         // main thread only
    std::size_t left_out_ = 0; // lines past the bound
};

} // namespace vorn
