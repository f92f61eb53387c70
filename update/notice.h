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

struct NoticeSettings {
    std::string info_url;
    Headers headers;
    Timeouts timeouts{std::chrono::seconds(10), std::chrono::seconds(10)};
};

// The notice, or nothing when the text is empty or the fetch failed.
std::optional<Notice> check_game_news(HttpClient& http, const NoticeSettings& settings);

} // namespace vorn
