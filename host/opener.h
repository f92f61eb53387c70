// Hands an address to the program that the desktop has registered for its scheme.
// One file per platform: opener_posix.cpp (xdg-open on Linux), opener_win.cpp.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace vorn {

struct OpenerOptions {
    // How long to watch the opener for an early failure. An opener still running after it
    // counts as handed over: it may be waiting for the program it started.
    std::chrono::milliseconds grace{1000};
};

// Passes `address` as a single argument (never through a shell). On Windows, where the program's
// command line is text, every '"' and control character of it arrives percent-encoded. On failure
// returns the platform's message; the caller must treat that text as possibly containing the address.
std::expected<void, std::string> open_with_desktop(const std::string& address, const OpenerOptions& options = {});

// The seam that the window hands addresses through: open_with_desktop, or a test's stand-in.
using DesktopOpener = std::function<std::expected<void, std::string>(const std::string& address)>;

} // namespace vorn
