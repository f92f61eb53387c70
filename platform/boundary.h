// Where an operation's errors end: whatever the operation throws, a standard exception or
// anything else, is reported by one console line and goes no further, so the program runs on.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

struct CaughtError {
    std::string kind;
    std::string message;
};

// The exception being handled, as the console names it; call it only inside a catch block.
// A non-standard one (`throw 42`) is an "UnknownError".
CaughtError caught_error() noexcept;

// Writes "[VORN] Error in <operation>: Kind('message')" for the exception being handled; never throws.
void report_caught(std::string_view operation) noexcept;

// Runs `work`; false, after the console line, when it threw.
template <typename Work> bool guarded(std::string_view operation, Work&& work) noexcept {
    try {
        std::invoke(std::forward<Work>(work));
        return true;
    } catch (...) {
        report_caught(operation);
        return false;
    }
}

// For work that answers the engine: its result, or `fallback` (after the console line) when it
// threw.
template <typename Result, typename Work>
Result guarded_or(std::string_view operation, Result fallback, Work&& work) noexcept {
    try {
        return std::invoke(std::forward<Work>(work));
    } catch (...) {
        report_caught(operation);
        return fallback;
    }
}

// `work` for a slot, a queued call, a timer or an engine callback: called with whatever arguments
// it takes, it runs inside the boundary above. `operation` must outlive it (a literal).
template <typename Work> class Guarded {
public:
    Guarded(const char* operation, Work work) : operation_(operation), work_(std::move(work)) {}

    template <typename... Args>
    requires std::invocable<Work&, Args...>
    void operator()(Args&&... args) {
        guarded(operation_, [&] { std::invoke(work_, std::forward<Args>(args)...); });
    }

private:
    const char* operation_;
    Work work_;
};

template <typename Work> Guarded<std::decay_t<Work>> guard(const char* operation, Work&& work) {
    return Guarded<std::decay_t<Work>>(operation, std::forward<Work>(work));
}

} // namespace vorn
