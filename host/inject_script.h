// The page script, bundled from page/ by the build and carried as a Qt resource.
#pragma once

#include <string_view>

namespace vorn {
// The bundle byte for byte; read once, and usable before any QApplication exists.
std::string_view page_bundle();
} // namespace vorn
