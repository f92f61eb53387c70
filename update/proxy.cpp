// The proxy decision for the update client, and its console form.
#include "update/proxy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vorn {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool is_separator(char c, std::string_view separators) {
    return separators.find(c) != std::string_view::npos;
}

// Runs of separators give no empty parts, so ";;a; b" split at "; " gives "a" and "b". The parts
// are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at], separators)) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end], separators)) {
            ++end;
        }
        if (end > at) {
            parts.push_back(text.substr(at, end - at));
        }
        at = end;
    }
    return parts;
}

// A setting that is there and of a sane length; anything else counts as not set.
std::optional<std::string_view> usable(const std::optional<std::string>& setting) {
    if (!setting || setting->empty() || setting->size() > MAX_PROXY_SETTING) {
        return std::nullopt;
    }
    // The view points into the caller's string, so the setting must live as long as the result is
    // used.
    return std::string_view(*setting);
}

// Both fields stay empty when the URL has no "://".
struct Target {
    std::string scheme;
    std::string host; // lower case, without brackets or a trailing dot
};

Target target_of(std::string_view url) {
    Target target;
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return target;
    }
    target.scheme = lower(url.substr(0, colon));
    std::string_view authority = url.substr(colon + 3);
    // The path, query and fragment are cut before the search for '@', since they may hold one of
    // their own.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    // An IPv6 host has colons of its own, so it ends at the bracket and not at the first colon.
    // For "[::1]:80" the bracket is at 4, and 3 characters from position 1 give "::1".
    if (authority.starts_with('[')) {
        host = authority.substr(1, authority.find(']') - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    while (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    target.host = lower(host);
    return target;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
    const auto parts = split(text, ".");
    // split drops empty parts, so the dots are counted too: "1..2.3.4" has four parts but four
    // dots, and is refused.
    if (parts.size() != 4 || std::ranges::count(text, '.') != 3) {
        return std::nullopt;
    }
    std::uint32_t address = 0;
    for (const auto part : parts) {
        // Three digits at most keep the value within atoi's range; the digit test rules out signs
        // and blanks.
        if (part.size() > 3 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const int value = std::atoi(std::string(part).c_str());
        if (value > 255) {
            return std::nullopt;
        }
        address = (address << 8) | static_cast<std::uint32_t>(value);
    }
    return address;
}

bool is_loopback(std::string_view host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") {
        return true;
    }
    const auto address = ipv4(host);
    return address && (*address >> 24) == 127;
}

// libcurl's no_proxy: "*" for every host; otherwise names that match the host or a domain that
// holds it (a leading dot changes nothing), and IP addresses, IPv4 ones also as address/bits.
bool in_no_proxy(std::string_view list, const Target& target) {
    const auto host_address = ipv4(target.host);
    for (auto entry : split(list, ", \t\r\n")) {
        if (entry == "*") {
            return true;
        }
        while (entry.starts_with('.')) {
            entry.remove_prefix(1);
        }
        while (entry.ends_with('.')) {
            entry.remove_suffix(1);
        }
        if (entry.starts_with('[') && entry.ends_with(']')) {
            entry = entry.substr(1, entry.size() - 2);
        }
        const std::string name = lower(entry);
        if (name.empty()) {
            continue;
        }
        if (host_address) {
            const auto slash = name.find('/');
            const auto network = ipv4(std::string_view(name).substr(0, slash));
            const int bits = slash == std::string::npos ? 32 : std::atoi(name.c_str() + slash + 1);
            if (network && bits >= 0 && bits <= 32) {
                const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
                if ((*network & mask) == (*host_address & mask)) {
                    return true;
                }
            }
            continue;
        }
        if (target.host == name || (target.host.size() > name.size() && target.host.ends_with(name) &&
                                    target.host[target.host.size() - name.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

// A pattern of Windows' bypass list, with '*' for any run of characters, against the host.
bool glob_matches(std::string_view pattern, std::string_view host) {
    if (pattern.empty()) {
        return host.empty();
    }
    if (pattern.front() == '*') {
        // The star is tried against every length, from nothing to the whole rest of the host.
        // "*.example.com" therefore matches "a.example.com" but not "example.com", which lacks the
        // dot.
        for (std::size_t skip = 0; skip <= host.size(); ++skip) {
            if (glob_matches(pattern.substr(1), host.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    // Letters are compared exactly, so both sides must already be lower case, as in_bypass and
    // target_of leave them.
    return !host.empty() && pattern.front() == host.front() && glob_matches(pattern.substr(1), host.substr(1));
}

bool in_bypass(std::string_view list, const Target& target) {
    for (auto entry : split(list, "; ,\t\r\n")) {
        std::string pattern = lower(entry);
        if (pattern == "<local>") {
            // "<local>" stands for hosts with no dot, such as "intranet". The colon in the set
            // keeps IPv6 addresses, which may have no dot, from counting as local.
            if (target.host.find_first_of(".:") == std::string::npos) {
                return true;
            }
            continue;
        }
        if (const auto scheme = pattern.find("://"); scheme != std::string::npos) {
            pattern.erase(0, scheme + 3);
        }
        // A port in the pattern: the host part is what is compared.
        if (const auto colon = pattern.rfind(':');
            colon != std::string::npos && pattern.find(':') == colon && colon + 1 < pattern.size() &&
            std::all_of(pattern.begin() + static_cast<std::ptrdiff_t>(colon) + 1, pattern.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            // Only a lone colon with digits after it marks a port: "10.*:8080" becomes "10.*",
            // while "::1" has two colons and stays whole.
            pattern.erase(colon);
        }
        // "*" patterns are bounded by the setting's length; a run of stars is one star.
        pattern.erase(std::unique(pattern.begin(), pattern.end(), [](char a, char b) { return a == '*' && b == '*'; }),
                      pattern.end());
        if (!pattern.empty() && glob_matches(pattern, target.host)) {
            return true;
        }
    }
    return false;
}

// An address that names its own scheme keeps it; the default applies only to a bare "host:port".
std::string with_scheme(std::string_view proxy, std::string_view scheme = "http") {
    if (proxy.find("://") != std::string_view::npos) {
        return std::string(proxy);
    }
    return std::string(scheme) + "://" + std::string(proxy);
}

// Windows' fixed setting: one proxy for every scheme, or one per scheme.
std::string fixed_proxy_for(std::string_view fixed, std::string_view scheme) {
    const auto entries = split(fixed, "; \t\r\n");
    if (entries.empty()) {
        return {};
    }
    if (std::ranges::none_of(entries,
                             [](std::string_view entry) { return entry.find('=') != std::string_view::npos; })) {
        return with_scheme(entries.front());
    }
    std::string socks;
    for (const auto entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos || equals + 1 == entry.size()) {
            continue;
        }
        const std::string name = lower(entry.substr(0, equals));
        const auto address = entry.substr(equals + 1);
        if (name == scheme) {
            return with_scheme(address);
        }
        if (name == "socks" && socks.empty()) {
            socks = with_scheme(address, "socks4");
        }
    }
    return socks;
}

} // namespace

ProxyChoice choose_proxy(std::string_view url, const ProxyEnvironment& environment, const SystemProxy& system) {
    const Target target = target_of(url);
    const auto from_scheme = target.scheme == "https"  ? usable(environment.https_proxy)
                             : target.scheme == "http" ? usable(environment.http_proxy)
                                                       : std::nullopt;
    if (const auto proxy = from_scheme ? from_scheme : usable(environment.all_proxy)) {
        const auto no_proxy = usable(environment.no_proxy);
        if (no_proxy && in_no_proxy(*no_proxy, target)) {
            return {};
        }
        return {with_scheme(*proxy), std::string(no_proxy.value_or(""))};
    }

    // Windows never sends its own loopback through the system's proxy.
    if (is_loopback(target.host)) {
        return {};
    }
    if (system.automatic && system.automatic->size() <= MAX_PROXY_SETTING) {
        const auto entries = split(*system.automatic, "; \t\r\n");
        if (entries.empty() || lower(entries.front()) == "direct") {
            return {};
        }
        return {with_scheme(entries.front()), {}};
    }
    if (system.fixed.empty() || system.fixed.size() > MAX_PROXY_SETTING) {
        return {};
    }
    if (system.bypass.size() <= MAX_PROXY_SETTING && in_bypass(system.bypass, target)) {
        return {};
    }
    return {fixed_proxy_for(system.fixed, target.scheme), {}};
}

std::string proxy_for_console(const ProxyChoice& choice) {
    if (choice.proxy.empty()) {
        return "none";
    }
    std::string_view proxy = choice.proxy;
    const auto colon = proxy.find("://");
    const std::string scheme = colon == std::string_view::npos ? "http" : lower(proxy.substr(0, colon));
    std::string_view authority = colon == std::string_view::npos ? proxy : proxy.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the credentials, so a password that itself holds an '@' is dropped in
    // full.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string shown = scheme + "://" + std::string(authority);
    // Only what a host, a port and a scheme are made of reaches the console.
    for (char& c : shown) {
        // The ranges are spelled out so that the locale has no say. A control character, for
        // instance, is shown as '?'.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view(".-_:/[]%").find(c) != std::string_view::npos;
        if (!plain) {
            c = '?';
        }
    }
    return shown;
}

ProxyEnvironment proxy_environment() {
    const auto read = [](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const char* name : names) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                return std::string(value);
            }
        }
        return std::nullopt;
    };
    // HTTP_PROXY as well as http_proxy, as the window's engine reads them, except in a CGI
    // program's environment (REQUEST_METHOD is set), where HTTP_PROXY is a request's "Proxy:"
    // header; forget_cgi_http_proxy takes it from the engine there too.
    const bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
    return {.http_proxy = cgi ? read({"http_proxy"}) : read({"http_proxy", "HTTP_PROXY"}),
            .https_proxy = read({"https_proxy", "HTTPS_PROXY"}),
            .all_proxy = read({"all_proxy", "ALL_PROXY"}),
            .no_proxy = read({"no_proxy", "NO_PROXY"})};
}

} // namespace vorn
