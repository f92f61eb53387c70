// Text handling for what the update site sends: bytes to UTF-8 by the declared character set,
// and white space and lengths counted in Unicode code points, never in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::text {

// The charset parameter of a Content-Type value, lower-cased; empty when none is declared.
std::string charset_of(std::string_view content_type);

// Decodes `bytes` in `charset` (UTF-8 when empty or unknown; also ISO-8859-1, ISO-8859-2,
// windows-1250 and windows-1252 under their usual labels) into UTF-8. Invalid or unmapped
// bytes become U+FFFD.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// `utf8` without Unicode white space at either end. `utf8` must be valid UTF-8.
std::string strip(std::string_view utf8);

// Number of code points in valid UTF-8.
std::size_t length(std::string_view utf8);

// The first `count` code points of valid UTF-8, never half a character.
std::string_view first(std::string_view utf8, std::size_t count);

} // namespace vorn::text
