// Elsewhere than on Windows the proxy settings are the environment's, which proxy.cpp reads.
#include "update/proxy.h"

#include <cstdlib>

namespace vorn {

SystemProxy system_proxy(std::string_view) {
    return {};
}

void forget_cgi_http_proxy() {
    if (std::getenv("REQUEST_METHOD") != nullptr) {
        unsetenv("HTTP_PROXY");
    }
}

} // namespace vorn
