// Which proxy the update client goes through for an address: the *_proxy environment variables
// when set, else the user's own system settings (Windows), else none. The decision is a pure
// function of what it is given; reading the environment and the system are apart from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The environment variables as the window's engine reads them too: each in either case, lower
// case first; HTTP_PROXY not in a CGI program's environment, where it comes from a request header.
struct ProxyEnvironment {
    std::optional<std::string> http_proxy = std::nullopt;
    std::optional<std::string> https_proxy = std::nullopt;
    std::optional<std::string> all_proxy = std::nullopt;
    std::optional<std::string> no_proxy = std::nullopt;
};

// The user's proxy settings as Windows keeps them (WinHTTP's view of them). Empty elsewhere.
struct SystemProxy {
    // What the automatic configuration (a script, or detection) gave for the address: a list of
    // proxies ("host:port;host2:port"), or "" for a direct connection. None when it is not set up
    // or found nothing, and then the fixed settings below apply.
    std::optional<std::string> automatic = std::nullopt;
    std::string fixed = {};  // "host:port", or per scheme: "http=host:port;https=host:port;socks=host:port"
    std::string bypass = {}; // "<local>;*.example.com;10.*", separated by ';' or blanks
};

struct ProxyChoice {
    // The proxy's address as libcurl takes it, credentials and all; empty for a direct connection.
    std::string proxy;
    // Hosts that go around `proxy` on later redirects, in libcurl's no_proxy form; may be empty.
    std::string no_proxy;
};

// The longest proxy setting taken; a longer one is ignored as if it were not set.
inline constexpr std::size_t MAX_PROXY_SETTING = 4096;

ProxyChoice choose_proxy(std::string_view url, const ProxyEnvironment& environment, const SystemProxy& system);

// The proxy as the console names it: "http://proxy.example:3128", never its user name or
// password, or "none".
std::string proxy_for_console(const ProxyChoice& choice);

// Reads the variables from this process's environment.
ProxyEnvironment proxy_environment();

// In a CGI program's environment (REQUEST_METHOD set), removes HTTP_PROXY, a request's "Proxy:"
// header there, so that the window's engine, which reads the environment on Linux, does not
// follow it either. Called at the start, before the engine starts.
void forget_cgi_http_proxy();

// The user's system settings for `url`; on Windows through WinHTTP, elsewhere none.
SystemProxy system_proxy(std::string_view url);

} // namespace vorn
