// The compiled-in addresses, from CMake's cache.
#include "app/addresses.h"

#include "app/config.h"

namespace vorn {

Addresses compiled_addresses() {
    // Copies each configured text into a string the result owns; injection_delay is not named
    // here, so it keeps its default of 2000 ms.
    return {.game_url = std::string(config::GAME_URL),
            .update_site = std::string(config::UPDATE_SITE),
            .default_base_uri = std::string(config::DEFAULT_BASE_URI),
            .portal_origins = {config::PORTAL_ORIGINS.begin(), config::PORTAL_ORIGINS.end()}};
}

} // namespace vorn
