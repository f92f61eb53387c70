// The stand-in update site and portal (tests/standin/standin.py), started for a test and ended
// by its PID when the test is done.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace vorn::testing {

class StandIn {
public:
    // Port 0 picks free ports.
    explicit StandIn(int update_port = 0, int portal_port = 0);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    // The moved-from one no longer ends the stand-in.
    StandIn(StandIn&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), update_url_(std::move(other.update_url_)),
          portal_url_(std::move(other.portal_url_)), foreign_url_(std::move(other.foreign_url_)) {}

    const std::string& update_url() const { return update_url_; }
    const std::string& portal_url() const { return portal_url_; }
    // A site that is not the portal.
    const std::string& foreign_url() const { return foreign_url_; }

    void configure(const nlohmann::json& changes);
    void reset();
    // Every request so far: method, path, port ("update", "portal" or "foreign") and headers.
    nlohmann::json log();
    // Requests whose path starts with `prefix`.
    int count(const std::string& prefix);

private:
    void stop();

    pid_t pid_ = -1;
    std::string update_url_;
    std::string portal_url_;
    std::string foreign_url_;
};

// A loopback port bound and never listened on, for as long as this lives: a connection there is
// refused, and no other test can take the port meanwhile (unlike a fixed "closed" port).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // "http://127.0.0.1:PORT", no trailing /.
    const std::string& url() const { return url_; }

private:
    int socket_ = -1;
    std::string url_;
};

// Everything written to the standard output while it lives.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    std::string text();

private:
    int saved_ = -1;
    int file_ = -1;
};

// The port of an address such as "http://127.0.0.1:8080/" (0 when it names none), to start the
// stand-in on the ports a build was made for.
int port_of(std::string_view url);

// The client file the stand-in serves: its bytes follow a pattern picked by the seed.
std::string served_bytes(std::size_t size, int seed = 1);

// How many times `what` stands in `text`, overlaps counted.
int occurrences(const std::string& text, const std::string& what);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string base64(const std::string& bytes);

} // namespace vorn::testing
