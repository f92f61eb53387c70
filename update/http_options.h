// The update client's transfer options that differ by platform: how it answers a proxy that asks
// who is there, and the TLS library's rule for certificates whose revocation cannot be checked.
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace vorn {

enum class TransferPlatform { windows, other };

struct TransferOptions {
    long proxy_auth = CURLAUTH_BASIC; // CURLOPT_PROXYAUTH
    // CURLOPT_PROXYUSERPWD ":": the logged-on user's own credentials, through the system (SSPI on
    // Windows), for a proxy whose address carries none.
    bool default_credentials = false;
    long ssl_options = 0; // CURLOPT_SSL_OPTIONS and CURLOPT_PROXY_SSL_OPTIONS; 0 leaves curl's own
};

// The options for `platform`, given the proxy that the transfer goes through ("" for none).
TransferOptions transfer_options(TransferPlatform platform, std::string_view proxy);

// Sets `options` on the handle; the first failure's code, else CURLE_OK.
CURLcode apply_transfer_options(CURL* handle, const TransferOptions& options);

// Sets this platform's options on the handle (http_options_win.cpp, http_options_posix.cpp).
CURLcode set_platform_transfer_options(CURL* handle, std::string_view proxy);

} // namespace vorn
