// How the download's progress reads, on the terminal's progress line and in the download window.
#pragma once

#include <string>

namespace vorn {

// "1.5 MiB" and the like.
std::string amount(double bytes);
// "0:42", "1:02:03".
std::string duration(double seconds);

} // namespace vorn
