// The one seam to the update site: HEAD and streamed GET requests. The real client is libcurl's;
// unit tests may put a fake in its place.
#pragma once

#include "update/error.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each bound is on one wait for the site, not on the whole exchange: a slow download that keeps
// moving is never cut.
struct Timeouts {
    std::chrono::seconds connect{10};
    std::chrono::seconds stall{10}; // no byte received for this long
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
using ChunkSink = std::function<std::expected<void, Error>(std::span<const std::byte>)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Redirects are followed; the result is the final answer's.
    virtual std::expected<HeadResult, Error> head(const std::string& url, const Headers& headers,
                                                  const Timeouts& timeouts) = 0;
    // Redirects are followed; a final status from 400 up is an error.
    virtual std::expected<GetResult, Error> get(const std::string& url, const Headers& headers,
                                                const Timeouts& timeouts, const ChunkSink& sink) = 0;
};

std::unique_ptr<HttpClient> make_http_client();

// Whether an error from the client is a time-out rather than another failure of the request.
bool is_timeout(const Error& error);

} // namespace vorn
