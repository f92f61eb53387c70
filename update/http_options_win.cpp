// The update client's transfer options on Windows (Schannel, SSPI): see http_options.cpp.
#include "update/http_options.h"

namespace vorn {

CURLcode set_platform_transfer_options(CURL* handle, std::string_view proxy) {
    return apply_transfer_options(handle, transfer_options(TransferPlatform::windows, proxy));
}

} // namespace vorn
