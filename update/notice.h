// Fetches the maker's notice once per start and turns it into the record the page shows.
#pragma once

#include "update/http.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct Notice {
    std::string title;
    std::string content; // markup, with "<br>" for each line feed
};

inline constexpr Timeouts NOTICE_TIMEOUTS{
    .connect = std::chrono::seconds{10}, .stall = std::chrono::seconds{10}, .deadline = std::chrono::seconds{30}};
// A notice is a few lines of text; a larger body is never taken in.
inline constexpr std::size_t NOTICE_MAX_BYTES = 1024 * 1024;

// The site's text as the console reports it and the page receives it.
struct NoticeText {
    std::size_t length = 0; // code points of the stripped text
    std::string first;      // its first 100 code points
    Notice notice;
};

// Decodes `body` by the charset that `content_type` declares, strips white space from both ends and
// makes the record; nothing when no text is left.
std::optional<NoticeText> notice_from_text(std::string_view body, std::string_view content_type);

struct NoticeSettings {
    std::string info_url;
    Headers headers;
    Timeouts timeouts = NOTICE_TIMEOUTS;
    std::size_t max_bytes = NOTICE_MAX_BYTES;
    // Polled while the request runs: true gives it up. May be empty.
    std::function<bool()> stop_requested{};
};

// The notice, or nothing when the text is empty or the fetch failed.
std::optional<Notice> check_game_news(HttpClient& http, const NoticeSettings& settings);

} // namespace vorn
