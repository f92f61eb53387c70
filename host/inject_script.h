// The page script, bundled from page/ by the build and embedded byte for byte.
#pragma once

#include <string_view>

namespace vorn {
extern const std::string_view INJECT_SCRIPT;
}
