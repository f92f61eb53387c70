// The logging proxy (tests/standin/logging_proxy.py), started for a test and ended by its PID. It
// marks every request it forwards with a Via header, which the stand-in's log keeps.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vorn::testing {

class LoggingProxy {
public:
    // `arguments` go to the script, such as {"--digest", "USER:PASSWORD"}.
    explicit LoggingProxy(const std::vector<std::string>& arguments = {});
    ~LoggingProxy();
    LoggingProxy(const LoggingProxy&) = delete;
    LoggingProxy& operator=(const LoggingProxy&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// The value of the Via header that the proxy adds.
inline constexpr const char* PROXY_VIA = "1.1 vorn-test-proxy";

} // namespace vorn::testing
