// Any Content-Length value: it is a length exactly when it is one or more decimal digits that fit,
// and then it is their value; otherwise the error line shows the value safely.
#include "tests/fuzz/reference.h"
#include "update/content_length.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

using namespace vorn;
using fuzz::check;

// The digits' value, or nothing when the value is not all digits or does not fit.
std::optional<std::uintmax_t> reference_length(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    std::uintmax_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uintmax_t>(c - '0');
        if (number > (std::numeric_limits<std::uintmax_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

void check_printable(std::string_view value) {
    const std::string shown = printable(value);
    const std::string_view kept = shown.ends_with("...") && value.size() > 64
                                      ? std::string_view(shown).substr(0, shown.size() - 3)
                                      : std::string_view(shown);
    check(kept.size() == std::min<std::size_t>(value.size(), 64), "printable: at most 64 bytes of the value");
    check((value.size() > 64) == (kept.size() != shown.size()), "printable: \"...\" exactly when cut");
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto byte = static_cast<unsigned char>(kept[i]);
        // The console takes UTF-8 lines: any byte outside printable ASCII could break one.
        check(byte >= 0x20 && byte < 0x7F, "printable: printable ASCII only");
        check(kept[i] == value[i] || kept[i] == '?', "printable: other bytes kept");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_content_length(value);
    const auto expected = reference_length(value);
    check(parsed.has_value() == expected.has_value(), "parse_content_length: a length exactly for digits that fit");
    if (parsed) {
        check(*parsed == *expected, "parse_content_length: the digits' value");
    } else {
        check(parsed.error().kind == "ValueError", "parse_content_length: a ValueError");
        check(parsed.error().message == "invalid Content-Length: \"" + printable(value) + "\"",
              "parse_content_length: the message shows the value");
    }
    check_printable(value);
    return 0;
}
