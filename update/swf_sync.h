// Keeps client.swf beside the executable equal in size to the copy on the update site.
#pragma once

#include "update/error.h"
#include "update/http.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace vorn {

// Each wait for the site, and the whole HEAD, are bounded; the download only by each wait and by
// an average speed, so that a large file on a slow line still arrives.
inline constexpr Timeouts SWF_CHECK_TIMEOUTS{
    .connect = std::chrono::seconds{10}, .stall = std::chrono::seconds{10}, .deadline = std::chrono::seconds{30}};
inline constexpr Timeouts SWF_DOWNLOAD_TIMEOUTS{.connect = std::chrono::seconds{60},
                                                .stall = std::chrono::seconds{60},
                                                .min_speed = 1024,
                                                .min_speed_time = std::chrono::seconds{60}};

// Told about a download while it runs, on the thread that runs it; each part may be empty.
struct DownloadWatch {
    std::function<void()> started;
    ProgressSink progress;
    std::function<void()> finished;
    // Polled while the download runs: true stops it as a failed download.
    std::function<bool()> stop_requested;
};

struct SwfSettings {
    std::string swf_url;
    // An error when the executable's folder cannot be found; the check then ends at once.
    std::expected<std::filesystem::path, Error> swf_file;
    Headers headers;
    Timeouts check_timeouts = SWF_CHECK_TIMEOUTS;
    Timeouts download_timeouts = SWF_DOWNLOAD_TIMEOUTS;
    // The most bytes stored when neither the download nor the check gives a size.
    std::uint64_t max_client_bytes = std::numeric_limits<std::uint64_t>::max();
    DownloadWatch watch{};
};

// True when a client file is there to be used: up to date, kept because the site gave no
// answer on its size, or freshly downloaded.
bool check_and_update_swf(HttpClient& http, const SwfSettings& settings);

// Downloads through "<swf_file>.tmp" and renames it into place; the stored file changes only
// by that rename. Returns whether the stored file exists afterwards.
bool download_swf(HttpClient& http, const SwfSettings& settings);

} // namespace vorn
