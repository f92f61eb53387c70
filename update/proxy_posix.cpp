// Elsewhere than on Windows the proxy settings are the environment's, which proxy.cpp reads.
#include "update/proxy.h"

namespace vorn {

SystemProxy system_proxy(std::string_view) {
    return {};
}

} // namespace vorn
