// libcurl behind the HttpClient seam.
#include "update/http.h"

#include <curl/curl.h>

#include <mutex>

namespace vorn {
namespace {

constexpr std::string_view TIMEOUT_KIND = "Timeout";

struct CurlHandle {
    CURL* handle = curl_easy_init();
    curl_slist* header_list = nullptr;
    char message[CURL_ERROR_SIZE] = {};
    ~CurlHandle() {
        curl_slist_free_all(header_list);
        curl_easy_cleanup(handle);
    }
};

std::string kind_of(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return std::string(TIMEOUT_KIND);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return "ConnectionError";
    case CURLE_HTTP_RETURNED_ERROR:
        return "HTTPError";
    case CURLE_PARTIAL_FILE:
        return "IncompleteRead";
    case CURLE_TOO_MANY_REDIRECTS:
        return "TooManyRedirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "InvalidURL";
    default:
        return "RequestError";
    }
}

// curl's own text for the failure: the detailed buffer when it filled it, else the code's name.
Error curl_error(CURLcode code, const CurlHandle& curl) {
    std::string message = curl.message[0] ? curl.message : curl_easy_strerror(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return {kind_of(code), message};
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const ChunkSink* sink = nullptr;
    std::optional<Error> sink_error;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length == 0) {
        return 0;
    }
    auto written = (*transfer.sink)(std::span(reinterpret_cast<const std::byte*>(data), length));
    if (!written) {
        transfer.sink_error = std::move(written.error());
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

std::expected<void, Error> prepare(CurlHandle& curl, const std::string& url, const Headers& headers,
                                   const Timeouts& timeouts) {
    if (!curl.handle) {
        return std::unexpected(Error{"RequestError", "cannot create a transfer handle"});
    }
    for (const auto& [name, value] : headers) {
        curl.header_list = curl_slist_append(curl.header_list, (name + ": " + value).c_str());
    }
    CURL* h = curl.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.header_list);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl.message);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses, and an https site never redirects to plain http.
    const bool secure = url.starts_with("https://");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // The settings are compiled in: no proxy from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    // Less than one byte a second over the whole stall period means nothing is coming.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
    return {};
}

class CurlClient final : public HttpClient {
public:
    CurlClient() { global_init(); }

    std::expected<HeadResult, Error> head(const std::string& url, const Headers& headers,
                                          const Timeouts& timeouts) override {
        CurlHandle curl;
        if (auto ready = prepare(curl, url, headers, timeouts); !ready) {
            return std::unexpected(ready.error());
        }
        curl_easy_setopt(curl.handle, CURLOPT_NOBODY, 1L);
        if (const CURLcode code = curl_easy_perform(curl.handle); code != CURLE_OK) {
            return std::unexpected(curl_error(code, curl));
        }
        HeadResult result;
        curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &result.status);
        curl_header* length = nullptr;
        if (curl_easy_header(curl.handle, "Content-Length", 0, CURLH_HEADER, -1, &length) == CURLHE_OK) {
            result.content_length = length->value;
        }
        return result;
    }

    std::expected<GetResult, Error> get(const std::string& url, const Headers& headers,
                                        const Timeouts& timeouts, const ChunkSink& sink) override {
        CurlHandle curl;
        if (auto ready = prepare(curl, url, headers, timeouts); !ready) {
            return std::unexpected(ready.error());
        }
        Transfer transfer{&sink, {}};
        curl_easy_setopt(curl.handle, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
        const CURLcode code = curl_easy_perform(curl.handle);
        if (transfer.sink_error) {
            return std::unexpected(*transfer.sink_error);
        }
        if (code != CURLE_OK) {
            return std::unexpected(curl_error(code, curl));
        }
        GetResult result;
        curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &result.status);
        char* content_type = nullptr;
        if (curl_easy_getinfo(curl.handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
            result.content_type = content_type;
        }
        return result;
    }
};

} // namespace

std::unique_ptr<HttpClient> make_http_client() { return std::make_unique<CurlClient>(); }

bool is_timeout(const Error& error) { return error.kind == TIMEOUT_KIND; }

} // namespace vorn
