// The choice of the update client's platform options, apart from the platform it runs on, so that
// the Windows choice is tested on every platform.
#include "update/http_options.h"

namespace vorn {
namespace {

// Whether the proxy's address names a user ("http://ann:secret@proxy:3128"): the part before the
// first '/' after the scheme holds an '@'.
bool names_user(std::string_view proxy) {
    const auto scheme_end = proxy.find("://");
    const std::string_view rest = scheme_end == std::string_view::npos ? proxy : proxy.substr(scheme_end + 3);
    return rest.substr(0, rest.find('/')).find('@') != std::string_view::npos;
}

} // namespace

TransferOptions transfer_options(TransferPlatform platform, std::string_view proxy) {
    TransferOptions options;
    // The strongest method that the proxy offers (Negotiate, NTLM, Digest, Basic), as the window's
    // engine does, instead of libcurl's Basic only, which a company proxy answers with 407.
    options.proxy_auth = static_cast<long>(CURLAUTH_ANY);
    if (platform == TransferPlatform::windows) {
        // Credentials written into the proxy's address win; else the player's own Windows log-on.
        options.default_credentials = !proxy.empty() && !names_user(proxy);
        // Schannel fails a certificate whose revocation server cannot be reached (offline, behind
        // an inspecting proxy); a certificate that is known to be revoked still fails.
        options.ssl_options = static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT);
    }
    return options;
}

CURLcode apply_transfer_options(CURL* handle, const TransferOptions& options) {
    CURLcode code = curl_easy_setopt(handle, CURLOPT_PROXYAUTH, options.proxy_auth);
    if (code == CURLE_OK && options.default_credentials) {
        code = curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":");
    }
    if (code == CURLE_OK && options.ssl_options != 0) {
        code = curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, options.ssl_options);
    }
    if (code == CURLE_OK && options.ssl_options != 0) {
        code = curl_easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS, options.ssl_options);
    }
    return code;
}

} // namespace vorn
