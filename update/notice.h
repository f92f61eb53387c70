// Fetches the maker's notice once per start and turns it into the record the page shows.
#pragma once

#include "update/http.h"

#include <optional>
#include <string>

namespace vorn {

struct Notice {
    std::string title;
    std::string content; // markup, with "<br>" for each line feed
};

using namespace std::chrono_literals;

inline constexpr Timeouts NOTICE_TIMEOUTS{.connect = 10s, .stall = 10s, .deadline = 30s};
// A notice is a few lines of text; a larger body is never taken in.
inline constexpr std::size_t NOTICE_MAX_BYTES = 1024 * 1024;

struct NoticeSettings {
    std::string info_url;
    Headers headers;
    Timeouts timeouts = NOTICE_TIMEOUTS;
    std::size_t max_bytes = NOTICE_MAX_BYTES;
};

// The notice, or nothing when the text is empty or the fetch failed.
std::optional<Notice> check_game_news(HttpClient& http, const NoticeSettings& settings);

} // namespace vorn
