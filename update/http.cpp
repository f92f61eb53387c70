// libcurl behind the HttpClient seam.
#include "update/http.h"

#include "platform/console.h"
#include "update/http_options.h"
#include "update/proxy.h"

#include <curl/curl.h>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace vorn {
namespace {

constexpr std::string_view TIMEOUT_KIND = "Timeout";

// The request's own parts; the transfer handle itself belongs to the client and outlives them.
struct Request {
    CURL* handle = nullptr;
    curl_slist* header_list = nullptr;
    char message[CURL_ERROR_SIZE] = {};
    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        if (handle) {
            // Nothing of this request may stay set on the handle once its parts are gone.
            curl_easy_reset(handle);
        }
        curl_slist_free_all(header_list);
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
Error curl_error(CURLcode code, const Request& curl, const Timeouts& timeouts, bool stalled) {
    if (stalled) {
        return {std::string(TIMEOUT_KIND),
                "Operation too slow: nothing received for " + std::to_string(timeouts.stall.count()) + " seconds"};
    }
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
    CURL* handle = nullptr;
    const ChunkSink* sink = nullptr;
    const BodyLimits* limits = nullptr;
    std::optional<Error> sink_error;
    bool sink_failed = false;
    // Stall watch: curl's own low-speed check averages over several seconds, so a transfer
    // that stops after a fast start would live on for longer than the stall bound.
    std::chrono::steady_clock::duration stall_limit{};
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    curl_off_t last_total = -1;
    bool stalled = false;
    bool stopped = false;
    std::uint64_t received = 0;
    // Header bytes count for the stall watch too, as each line completes: a HEAD has nothing else
    // to show.
    std::uint64_t header_bytes = 0;
    bool answer_checked = false;
};

bool stop_requested(Transfer& transfer) {
    if (!transfer.stopped && transfer.limits && transfer.limits->stop_requested) {
        try {
            transfer.stopped = transfer.limits->stop_requested();
        } catch (...) {
        }
    }
    return transfer.stopped;
}

// The answer's own length when curl holds one; curl then checks the body against it itself.
std::optional<std::uint64_t> answer_length(CURL* handle) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

// The size that the answer's length or the limits give the body, and whether it is exact. The
// ceiling holds whatever the answer announces.
std::pair<std::uint64_t, bool> body_bound(const Transfer& transfer) {
    const std::uint64_t ceiling = transfer.limits->ceiling;
    if (answer_length(transfer.handle)) {
        return {ceiling, false};
    }
    if (transfer.limits->expected_size && *transfer.limits->expected_size <= ceiling) {
        return {*transfer.limits->expected_size, true};
    }
    return {ceiling, false};
}

long status_of(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

Error not_a_download(long status) {
    return {"HTTPError", "The requested URL returned status " + std::to_string(status) + ", not 200"};
}

// Before the first byte of the body is taken: only a plain 200 is the file, and a size over the
// ceiling, announced by the answer or by the check, fails before anything is written.
std::optional<Error> refusal_of_answer(const Transfer& transfer) {
    if (const long status = status_of(transfer.handle); transfer.limits->only_status_200 && status != 200) {
        return not_a_download(status);
    }
    const std::uint64_t ceiling = transfer.limits->ceiling;
    auto announced = answer_length(transfer.handle);
    if (!announced && transfer.limits->expected_size) {
        announced = transfer.limits->expected_size;
    }
    if (announced && *announced > ceiling) {
        return Error{std::string(TOO_LARGE_KIND), "the announced " + std::to_string(*announced) +
                                                      " bytes are more than the most of " + std::to_string(ceiling)};
    }
    return std::nullopt;
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (stop_requested(transfer)) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t total = received + sent + static_cast<curl_off_t>(transfer.header_bytes);
    if (total != transfer.last_total) {
        transfer.last_total = total;
        transfer.last_progress = now;
    } else if (transfer.stall_limit.count() > 0 && now - transfer.last_progress > transfer.stall_limit) {
        transfer.stalled = true;
        return 1;
    }
    if (transfer.limits && transfer.limits->progress) {
        try {
            auto size = answer_length(transfer.handle);
            transfer.limits->progress(transfer.received, size ? size : transfer.limits->expected_size);
        } catch (...) {
            // Showing progress is never worth a failed download.
        }
    }
    return 0;
}

// Called from C: nothing may be thrown out of it.
extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length == 0) {
        return 0;
    }
    if (stop_requested(transfer)) {
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        if (!transfer.answer_checked) {
            transfer.answer_checked = true;
            if (auto refused = refusal_of_answer(transfer)) {
                transfer.sink_error = std::move(*refused);
                return CURL_WRITEFUNC_ERROR;
            }
        }
        const auto [bound, exact] = body_bound(transfer);
        if (length > bound - transfer.received) {
            transfer.sink_error = Error{std::string(TOO_LARGE_KIND), "the body is longer than " +
                                                                         std::string(exact ? "the expected " : "") +
                                                                         std::to_string(bound) + " bytes"};
            return CURL_WRITEFUNC_ERROR;
        }
        auto written = (*transfer.sink)(std::span(reinterpret_cast<const std::byte*>(data), length));
        if (!written) {
            transfer.sink_error = std::move(written.error());
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.received += length;
        return length;
    } catch (const std::exception& error) {
        transfer.sink_failed = true;
        try {
            transfer.sink_error = Error{"RuntimeError", error.what()};
        } catch (...) {
        }
    } catch (...) {
        transfer.sink_failed = true;
    }
    return CURL_WRITEFUNC_ERROR;
}

// Called from C for every header line, of every answer on the way.
extern "C" size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->header_bytes += size * count;
    return size * count;
}

// Sets curl's options one by one. An option that curl refuses (a libcurl too old for it, no
// memory) ends the request: going on without it would change what the request is allowed to do,
// where it may go or how long it may take.
class Options {
public:
    explicit Options(CURL* handle) : handle_(handle) {}

    template <typename Value> Options& set(CURLoption option, const char* name, Value value) {
        if (!refused_) {
            if (const CURLcode code = curl_easy_setopt(handle_, option, value); code != CURLE_OK) {
                refused_ = Error{"RequestError",
                                 "libcurl refused the option " + std::string(name) + ": " + curl_easy_strerror(code)};
            }
        }
        return *this;
    }

    std::expected<void, Error> result() const {
        if (refused_) {
            return std::unexpected(*refused_);
        }
        return {};
    }

private:
    CURL* handle_;
    std::optional<Error> refused_;
};

#define VORN_OPTION(option) option, #option

std::expected<void, Error> prepare(Request& curl, Transfer& transfer, const std::string& url, const Headers& headers,
                                   const Timeouts& timeouts, const ProxyChoice& proxy, const std::string& ca_file) {
    if (!curl.handle) {
        return std::unexpected(Error{"RequestError", "cannot create a transfer handle"});
    }
    curl_easy_reset(curl.handle);
    transfer.handle = curl.handle;
    for (const auto& [name, value] : headers) {
        // curl_slist_append gives nothing on failure and keeps the list: it stays ours to free.
        curl_slist* longer = curl_slist_append(curl.header_list, (name + ": " + value).c_str());
        if (longer == nullptr) {
            return std::unexpected(Error{"MemoryError", "cannot add the header " + name + " to the request"});
        }
        curl.header_list = longer;
    }
    Options options(curl.handle);
    options.set(VORN_OPTION(CURLOPT_URL), url.c_str())
        .set(VORN_OPTION(CURLOPT_HTTPHEADER), curl.header_list)
        .set(VORN_OPTION(CURLOPT_ERRORBUFFER), curl.message)
        .set(VORN_OPTION(CURLOPT_NOSIGNAL), 1L)
        .set(VORN_OPTION(CURLOPT_FOLLOWLOCATION), 1L)
        .set(VORN_OPTION(CURLOPT_MAXREDIRS), 10L);
    // Only web addresses, and an https site never redirects to plain http.
    const bool secure = url.starts_with("https://");
    options.set(VORN_OPTION(CURLOPT_PROTOCOLS_STR), "http,https")
        .set(VORN_OPTION(CURLOPT_REDIR_PROTOCOLS_STR), secure ? "https" : "http,https");
    // Always the decided proxy, or "" for none: libcurl then looks at no setting of its own.
    options.set(VORN_OPTION(CURLOPT_PROXY), proxy.proxy.c_str());
    if (auto set = options.result(); !set) {
        return set;
    }
    // Proxy authentication and the revocation rule, as the platform wants them.
    if (const CURLcode code = set_platform_transfer_options(curl.handle, proxy.proxy); code != CURLE_OK) {
        return std::unexpected(
            Error{"RequestError", std::string("libcurl refused a proxy or TLS option: ") + curl_easy_strerror(code)});
    }
    if (!proxy.no_proxy.empty()) {
        options.set(VORN_OPTION(CURLOPT_NOPROXY), proxy.no_proxy.c_str());
    }
    if (!ca_file.empty()) {
        options.set(VORN_OPTION(CURLOPT_CAINFO), ca_file.c_str());
    }
    options.set(VORN_OPTION(CURLOPT_CONNECTTIMEOUT), static_cast<long>(timeouts.connect.count()))
        .set(VORN_OPTION(CURLOPT_TIMEOUT), static_cast<long>(timeouts.deadline.count()));
    if (timeouts.min_speed > 0 && timeouts.min_speed_time.count() > 0) {
        options.set(VORN_OPTION(CURLOPT_LOW_SPEED_LIMIT), static_cast<long>(timeouts.min_speed))
            .set(VORN_OPTION(CURLOPT_LOW_SPEED_TIME), static_cast<long>(timeouts.min_speed_time.count()));
    }
    transfer.stall_limit = timeouts.stall;
    // The stall watch and the stop request live in these callbacks.
    options.set(VORN_OPTION(CURLOPT_NOPROGRESS), 0L)
        .set(VORN_OPTION(CURLOPT_XFERINFOFUNCTION), on_progress)
        .set(VORN_OPTION(CURLOPT_XFERINFODATA), &transfer)
        .set(VORN_OPTION(CURLOPT_HEADERFUNCTION), on_header)
        .set(VORN_OPTION(CURLOPT_HEADERDATA), &transfer);
    return options.result();
}

// One transfer handle for the client's life: curl keeps its connections with it, so the HEAD, the
// download and the notice share one connection (and one TLS handshake) where the site allows it.
class CurlClient final : public HttpClient {
public:
    explicit CurlClient(std::string ca_file) : ca_file_(std::move(ca_file)) {
        global_init();
        handle_ = curl_easy_init();
    }
    ~CurlClient() override { curl_easy_cleanup(handle_); }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    std::expected<HeadResult, Error> head(const std::string& url, const Headers& headers,
                                          const Timeouts& timeouts) override {
        Request curl;
        curl.handle = handle_;
        Transfer transfer;
        if (auto ready = prepare(curl, transfer, url, headers, timeouts, proxy_for(url), ca_file_); !ready) {
            return std::unexpected(ready.error());
        }
        // The length is read below, strictly; curl's own parsing would reject an empty one.
        if (auto set = Options(curl.handle)
                           .set(VORN_OPTION(CURLOPT_NOBODY), 1L)
                           .set(VORN_OPTION(CURLOPT_IGNORE_CONTENT_LENGTH), 1L)
                           .result();
            !set) {
            return std::unexpected(set.error());
        }
        if (const CURLcode code = curl_easy_perform(curl.handle); code != CURLE_OK) {
            return std::unexpected(curl_error(code, curl, timeouts, transfer.stalled));
        }
        HeadResult result;
        curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &result.status);
        curl_header* length = nullptr;
        if (curl_easy_header(curl.handle, "Content-Length", 0, CURLH_HEADER, -1, &length) == CURLHE_OK) {
            std::string_view value = length->value;
            while (!value.empty() &&
                   (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            result.content_length = std::string(value);
        }
        return result;
    }

    std::expected<GetResult, Error> get(const std::string& url, const Headers& headers, const Timeouts& timeouts,
                                        const ChunkSink& sink, const BodyLimits& limits) override {
        Request curl;
        curl.handle = handle_;
        Transfer transfer;
        transfer.sink = &sink;
        transfer.limits = &limits;
        if (auto ready = prepare(curl, transfer, url, headers, timeouts, proxy_for(url), ca_file_); !ready) {
            return std::unexpected(ready.error());
        }
        if (auto set = Options(curl.handle)
                           .set(VORN_OPTION(CURLOPT_FAILONERROR), 1L)
                           .set(VORN_OPTION(CURLOPT_WRITEFUNCTION), on_body)
                           .set(VORN_OPTION(CURLOPT_WRITEDATA), &transfer)
                           .result();
            !set) {
            return std::unexpected(set.error());
        }
        // Only the speed depends on it: libcurl's own size serves where it takes no other.
        curl_easy_setopt(curl.handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
        const CURLcode code = curl_easy_perform(curl.handle);
        if (transfer.stopped) {
            return std::unexpected(Error{std::string(STOPPED_KIND), "stopped before the end"});
        }
        if (transfer.sink_error) {
            return std::unexpected(*transfer.sink_error);
        }
        if (transfer.sink_failed) {
            return std::unexpected(Error{"MemoryError", "out of memory"});
        }
        if (code != CURLE_OK) {
            return std::unexpected(curl_error(code, curl, timeouts, transfer.stalled));
        }
        // An answer with no body at all (204, 304, a redirect that went nowhere) never reached
        // the checks above.
        if (!transfer.answer_checked) {
            if (auto refused = refusal_of_answer(transfer)) {
                return std::unexpected(*refused);
            }
        }
        // With no length of its own, a body cut short looks like a whole one to curl.
        if (const auto [bound, exact] = body_bound(transfer); exact && transfer.received != bound) {
            return std::unexpected(
                Error{std::string(INCOMPLETE_KIND), "the body ended after " + std::to_string(transfer.received) +
                                                        " of the expected " + std::to_string(bound) + " bytes"});
        }
        GetResult result;
        result.status = status_of(curl.handle);
        char* content_type = nullptr;
        if (curl_easy_getinfo(curl.handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
            result.content_type = content_type;
        }
        return result;
    }

    // Decided once per site (scheme and host): the system's automatic configuration may take a while.
    const ProxyChoice& proxy_for(const std::string& url) {
        const auto end = url.find_first_of("/?#", url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
        const std::string site = url.substr(0, end);
        auto known = proxies_.find(site);
        if (known == proxies_.end()) {
            known = proxies_.emplace(site, choose_proxy(site, proxy_environment(), system_proxy(url))).first;
        }
        return known->second;
    }

private:
    CURL* handle_ = nullptr;
    std::string ca_file_;
    std::map<std::string, ProxyChoice> proxies_;
};

#undef VORN_OPTION

} // namespace

std::unique_ptr<HttpClient> make_http_client(HttpClientSettings settings) {
    auto client = std::make_unique<CurlClient>(std::move(settings.ca_file));
    if (!settings.site.empty()) {
        console::line("[VORN] Proxy: " + proxy_for_console(client->proxy_for(std::string(settings.site) + "/")));
    }
    return client;
}

bool is_timeout(const Error& error) {
    return error.kind == TIMEOUT_KIND;
}

} // namespace vorn
