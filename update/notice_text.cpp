// The notice text to its record, apart from the fetch: pure, so that it builds and is tried alone.
#include "update/notice.h"
#include "update/text.h"

namespace vorn {

std::optional<NoticeText> notice_from_text(std::string_view body, std::string_view content_type) {
    const std::string notice = text::strip(text::to_utf8(body, text::charset_of(content_type)));
    if (notice.empty()) {
        return std::nullopt;
    }
    std::string content;
    content.reserve(notice.size());
    for (const char c : notice) {
        if (c == '\n') {
            content.append("<br>");
        } else {
            content.push_back(c);
        }
    }
    return NoticeText{text::length(notice), std::string(text::first(notice, 100)),
                      Notice{"Game Update", std::move(content)}};
}

} // namespace vorn
