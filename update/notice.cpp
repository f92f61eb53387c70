#include "update/notice.h"

#include "platform/boundary.h"
#include "platform/console.h"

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
                               {.stop_requested = settings.stop_requested});
        if (!answer) {
            if (is_timeout(answer.error())) {
                console::line("[VORN] Error: Timeout while downloading informacja.txt.");
            } else {
                console::line("[VORN] Download error: " + answer.error().colon_form());
            }
            return std::nullopt;
        }
        auto framed = notice_from_text(body, answer->content_type);
        if (!framed) {
            console::line("[VORN] informacja.txt file is empty. No update.");
            return std::nullopt;
        }
        console::line("[VORN] Found content in informacja.txt (" + std::to_string(framed->length) + " chars).");
        console::line("[VORN] First 100 chars: " + framed->first + "...");
        return std::move(framed->notice);
    } catch (...) {
        const auto [kind, message] = caught_error();
        console::line("[VORN] General error: " + Error{kind, message}.colon_form());
        return std::nullopt;
    }
}

} // namespace vorn
