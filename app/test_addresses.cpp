// Test builds only (CMake's VORN_TEST_ADDRESSES, never a player's build): the tests give each run
// its own stand-in's addresses and a shorter page-script delay through the environment.
#include "app/addresses.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vorn {
namespace {

// A web address given in `name`, or nothing.
const char* web_address(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        return nullptr;
    }
    const std::string_view text(value);
    return text.starts_with("http://") || text.starts_with("https://") ? value : nullptr;
}

// "http://host:port/path" -> "http://host:port".
std::string origin_of(const std::string& address) {
    const auto host = address.find("://") + 3;
    return address.substr(0, address.find('/', host));
}

Addresses from_environment() {
    Addresses result = compiled_addresses();
    const Addresses compiled = result;
    if (const char* value = web_address("VORN_TEST_GAME_URL")) {
        result.game_url = value;
    }
    if (const char* value = web_address("VORN_TEST_UPDATE_SITE")) {
        result.update_site = value;
    }
    if (const char* value = web_address("VORN_TEST_BASE_URI")) {
        result.default_base_uri = value;
    }
    // The origins of the two portal addresses follow them; any further ones stay.
    std::erase_if(result.portal_origins, [&](const std::string& origin) {
        return origin == origin_of(compiled.game_url) || origin == origin_of(compiled.default_base_uri);
    });
    for (const auto& address : {result.default_base_uri, result.game_url}) {
        if (std::ranges::find(result.portal_origins, origin_of(address)) == result.portal_origins.end()) {
            result.portal_origins.insert(result.portal_origins.begin(), origin_of(address));
        }
    }
    if (const char* value = std::getenv("VORN_TEST_INJECTION_DELAY_MS")) {
        const std::string_view text(value);
        int milliseconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
        if (error == std::errc() && end == text.data() + text.size() && milliseconds >= 0) {
            result.injection_delay = std::chrono::milliseconds(milliseconds);
        }
    }
    return result;
}

} // namespace

const Addresses& addresses() {
    static const Addresses chosen = from_environment();
    return chosen;
}

} // namespace vorn
