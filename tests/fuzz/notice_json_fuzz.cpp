// Any record, valid UTF-8 or not: its JSON is printable ASCII, holds the keys title then content,
// and parses back to the two strings with each ill-formed UTF-8 sequence as U+FFFD.
// Input: the title, a line feed, then the content.
#include "host/inject.h"
#include "tests/fuzz/reference.h"

#include <nlohmann/json.hpp>

namespace {

using namespace vorn;
using fuzz::check;

std::string replaced(std::string_view bytes) {
    return fuzz::encode(fuzz::decode_replacing(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto [title, content] = fuzz::split_first_line(data, size);
    const std::string json = notice_json(Notice{std::string(title), std::string(content)});
    for (const char c : json) {
        check(c >= 0x20 && c <= 0x7E, "notice_json: printable ASCII only");
    }
    const auto parsed = nlohmann::ordered_json::parse(json, nullptr, false);
    check(!parsed.is_discarded() && parsed.is_object() && parsed.size() == 2, "notice_json: an object of two keys");
    check(parsed.begin().key() == "title" && std::next(parsed.begin()).key() == "content",
          "notice_json: title, then content");
    check(parsed.at("title") == replaced(title), "notice_json: the title back");
    check(parsed.at("content") == replaced(content), "notice_json: the content back");
    return 0;
}
