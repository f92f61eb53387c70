#include "update/content_length.h"

#include <charconv>

namespace vorn {

std::string printable(std::string_view value) {
    std::string shown;
    for (const char c : value.substr(0, 64)) {
        // Printable ASCII only: a stray byte from the site would leave invalid UTF-8 in the log,
        // and one cut off after 64 bytes would split a character.
        const auto byte = static_cast<unsigned char>(c);
        shown.push_back(byte < 0x20 || byte >= 0x7F ? '?' : c);
    }
    return value.size() > 64 ? shown + "..." : shown;
}

std::expected<std::uintmax_t, Error> parse_content_length(std::string_view value) {
    // from_chars into an unsigned type takes digits only: no sign, blank or base prefix, and
    // nothing at all from an empty text.
    std::uintmax_t number = 0;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (status != std::errc{} || end != value.data() + value.size()) {
        return std::unexpected(Error{"ValueError", "invalid Content-Length: \"" + printable(value) + "\""});
    }
    return number;
}

} // namespace vorn
