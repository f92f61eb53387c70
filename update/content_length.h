// The size a site states in its Content-Length header, read strictly: any text that is not a plain
// decimal count is an error, never a guess.
#pragma once

#include "update/error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorn {

// A plain decimal byte count: digits only, nothing before or after, and small enough to hold.
std::expected<std::uintmax_t, Error> parse_content_length(std::string_view value);

// Shows a value from the site in an error line without letting it break the line: at most 64
// bytes, each outside printable ASCII as '?'.
std::string printable(std::string_view value);

} // namespace vorn
