// The one seam to the update site: HEAD and streamed GET requests. The real client is libcurl's;
// unit tests may put a fake in its place.
#pragma once

#include "update/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

using Headers = std::vector<std::pair<std::string, std::string>>;

// `connect` and `stall` bound one wait for the site; every byte received, headers included, ends
// a wait. A site that keeps a transfer alive with a byte now and then is bounded by `deadline`
// (the whole exchange) or by `min_speed` (an average over `min_speed_time`). Zero turns a bound
// off, except `connect`, where it leaves curl's own bound of 300 seconds.
struct Timeouts {
    std::chrono::seconds connect{10};
    std::chrono::seconds stall{10}; // no byte received for this long
    std::chrono::seconds deadline{0};
    std::uint64_t min_speed = 0; // bytes per second
    std::chrono::seconds min_speed_time{0};
};

struct HeadResult {
    long status = 0;
    std::optional<std::string> content_length; // as sent, when present
};

struct GetResult {
    long status = 0;
    std::string content_type;
};

// Receives the body piece by piece; an error stops the transfer and becomes the request's error.
// The sink may throw: that too stops the transfer and becomes its error.
using ChunkSink = std::function<std::expected<void, Error>(std::span<const std::byte>)>;

// Bytes received so far, and the body's size when it is known.
using ProgressSink = std::function<void(std::uint64_t received, std::optional<std::uint64_t> size)>;

// Bounds on a GET body. The ceiling holds for every answer: one that announces more fails before
// its first byte is taken. Where the answer's own Content-Length cannot bound the body (it gives
// none, or one too large for the client to hold), the expected size does, else the ceiling; an
// answer with a length that the client holds is checked against that length.
struct BodyLimits {
    std::optional<std::uint64_t> expected_size{};                      // the body must have exactly this many bytes
    std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max(); // with no size known at all
    ProgressSink progress{};                                           // called now and then; may be empty
    // Any final status but 200 (a 204, a 206, a redirect with nowhere to go) is then an error,
    // and none of its body is taken.
    bool only_status_200 = false;
    // Polled while the transfer runs; true ends it with a STOPPED_KIND error. May be empty.
    std::function<bool()> stop_requested{};
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Redirects are followed; the result is the final answer's.
    virtual std::expected<HeadResult, Error> head(const std::string& url, const Headers& headers,
                                                  const Timeouts& timeouts) = 0;
    // Redirects are followed; a final status from 400 up is an error.
    virtual std::expected<GetResult, Error> get(const std::string& url, const Headers& headers,
                                                const Timeouts& timeouts, const ChunkSink& sink,
                                                const BodyLimits& limits) = 0;
};

struct HttpClientSettings {
    // Given, the client decides this site's proxy at once and writes one console line naming it.
    std::string_view site{};
    // Certificate authorities trusted instead of the system's; empty for the system's.
    std::string ca_file{};
};

// One connection to the update site serves every request of the client that it can. Requests go
// through the proxy that the environment or the system's settings name for their site.
std::unique_ptr<HttpClient> make_http_client(HttpClientSettings settings = {});
inline std::unique_ptr<HttpClient> make_http_client(std::string_view site) {
    return make_http_client(HttpClientSettings{.site = site});
}

// Whether an error from the client is a time-out rather than another failure of the request.
bool is_timeout(const Error& error);

// Kinds of the body errors that the client itself reports.
inline constexpr std::string_view TOO_LARGE_KIND = "ContentTooLarge";
inline constexpr std::string_view INCOMPLETE_KIND = "IncompleteRead";
inline constexpr std::string_view STOPPED_KIND = "Stopped";

} // namespace vorn
