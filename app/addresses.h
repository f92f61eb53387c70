// Where the launcher finds the portal and the update site, and when it sends the page script.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vorn {

struct Addresses {
    std::string game_url;         // the portal's home page, ends in /
    std::string update_site;      // scheme and host, no trailing /
    std::string default_base_uri; // the international portal's origin
    // Scheme, host and port of every portal edition: only pages there may start the game.
    std::vector<std::string> portal_origins;
    // How long after a page's load the page script is sent to it.
    std::chrono::milliseconds injection_delay{2000};

    std::string swf_url() const { return update_site + "/client.swf"; }
    std::string info_url() const { return update_site + "/informacja.txt"; }
};

// The compiled-in addresses.
Addresses compiled_addresses();

// The addresses this run uses. A player's build has only the compiled-in ones; a test build
// (VORN_TEST_ADDRESSES) lets its tests name others, so that each serves its own free ports.
const Addresses& addresses();

} // namespace vorn
