#include "update/notice.h"

#include "platform/console.h"
#include "update/text.h"

namespace vorn {

std::optional<Notice> check_game_news(HttpClient& http, const NoticeSettings& settings) {
    console::blank_then("[VORN] " + std::string(console::RULE));
    console::line("[VORN] CHECKING INFO (TXT FILE)");
    console::line("==========================================");
    try {
        std::string body;
        const auto limit = settings.max_bytes;
        auto answer = http.get(settings.info_url, settings.headers, settings.timeouts,
                               [&body, limit](std::span<const std::byte> bytes) -> std::expected<void, Error> {
                                   if (bytes.size() > limit - body.size()) {
                                       return std::unexpected(
                                           Error{std::string(TOO_LARGE_KIND),
                                                 "the notice is too large (over " + std::to_string(limit) + " bytes)"});
                                   }
                                   body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                   return {};
                               },
                               {});
        if (!answer) {
            if (is_timeout(answer.error())) {
                console::line("[VORN] Error: Timeout while downloading informacja.txt.");
            } else {
                console::line("[VORN] Download error: " + answer.error().colon_form());
            }
            return std::nullopt;
        }
        const std::string notice = text::strip(text::to_utf8(body, text::charset_of(answer->content_type)));
        if (notice.empty()) {
            console::line("[VORN] informacja.txt file is empty. No update.");
            return std::nullopt;
        }
        console::line("[VORN] Found content in informacja.txt (" + std::to_string(text::length(notice)) + " chars).");
        console::line("[VORN] First 100 chars: " + std::string(text::first(notice, 100)) + "...");
        std::string content;
        content.reserve(notice.size());
        for (const char c : notice) {
            if (c == '\n') {
                content.append("<br>");
            } else {
                content.push_back(c);
            }
        }
        return Notice{"Game Update", std::move(content)};
    } catch (const std::exception& error) {
        console::line("[VORN] General error: " + Error{"RuntimeError", error.what()}.colon_form());
        return std::nullopt;
    }
}

} // namespace vorn
