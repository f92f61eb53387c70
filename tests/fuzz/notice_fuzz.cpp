// Any notice body under any Content-Type: the record and the two console figures agree with a
// plain count of code points after stripping Unicode white space, and the record's JSON gives the
// record back unchanged.
// Input: the Content-Type value, a line feed, then the body.
#include "host/inject.h"
#include "tests/fuzz/reference.h"
#include "update/notice.h"
#include "update/text.h"

#include <nlohmann/json.hpp>

namespace {

using namespace vorn;
using fuzz::check;

std::string with_breaks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("<br>") : std::string(1, c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto [content_type, body] = fuzz::split_first_line(data, size);
    const auto framed = notice_from_text(body, content_type);

    // The decoding itself is the charset target's; here it is taken as given.
    const std::string decoded = text::to_utf8(body, text::charset_of(content_type));
    const auto code_points = fuzz::decode_replacing(decoded);
    std::size_t begin = 0;
    std::size_t end = code_points.size();
    while (begin < end && fuzz::is_white_space(code_points[begin])) {
        ++begin;
    }
    while (end > begin && fuzz::is_white_space(code_points[end - 1])) {
        --end;
    }
    const std::string stripped = fuzz::encode(code_points, begin, end);
    check(text::strip(decoded) == stripped, "strip: white space off both ends");

    if (begin == end) {
        check(!framed, "notice_from_text: no record for blank text");
        return 0;
    }
    check(framed.has_value(), "notice_from_text: a record for text");
    check(framed->length == end - begin, "notice_from_text: length in code points");
    check(framed->first == fuzz::encode(code_points, begin, std::min(end, begin + 100)),
          "notice_from_text: the first 100 code points");
    check(framed->notice.title == "Game Update", "notice_from_text: the title");
    check(framed->notice.content == with_breaks(stripped), "notice_from_text: line feeds to <br>, nothing else");
    check(fuzz::is_valid_utf8(framed->notice.content), "notice_from_text: valid UTF-8 content");

    // The record reaches the page unchanged.
    const auto record = nlohmann::json::parse(notice_json(framed->notice));
    check(record.at("title") == framed->notice.title && record.at("content") == framed->notice.content,
          "notice_json: the record back, byte for byte");

    // What the launcher then writes as "[VORN] Content: ...".
    const auto content_points = fuzz::decode_replacing(framed->notice.content);
    check(text::length(framed->notice.content) == content_points.size(), "length: code points of the content");
    check(text::first(framed->notice.content, 100) == fuzz::encode(content_points, 0, 100),
          "first: the content's first 100 code points");
    return 0;
}
