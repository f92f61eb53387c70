// Text between Windows' UTF-16 interfaces and the program's UTF-8, and system error messages.
// Windows only; shared by the platform files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::windows {

// UTF-16 from UTF-8; nothing when the bytes are not valid UTF-8.
std::optional<std::wstring> utf16(std::string_view text);

std::string utf8(std::wstring_view text);

// FormatMessageW's text for a system error code, in UTF-8 and without its line end.
std::string system_message(unsigned long code);

} // namespace vorn::windows
