// The settings of a test's portal window, written once: the stand-in's portal and update site, a
// profile and a cache of the test's own, and the desktop opener unless the test gives another.
#pragma once

#include "host/opener.h"
#include "host/window.h"
#include "tests/support/standin.h"

#include <expected>
#include <filesystem>
#include <string>

namespace vorn::testing {

// Hands every address to xdg-open, as the launcher does.
inline DesktopOpener desktop_opener() {
    return [](const std::string& address) { return open_with_desktop(address); };
}

// Takes every address and opens nothing.
inline DesktopOpener ignoring_opener() {
    return [](const std::string&) { return std::expected<void, std::string>(); };
}

// A window that opens `first_address`, on the portal whose origin is `portal`, with its profile
// and cache under `root`.
inline WindowSettings test_window_settings(const std::string& first_address, const std::string& portal,
                                           const std::filesystem::path& root, DesktopOpener opener = desktop_opener()) {
    return {.first_address = first_address,
            .default_base_uri = "https://www.vornhald.test",
            .opener = std::move(opener),
            .portal_origins = {portal},
            .storage_dir = root / "profile",
            .cache_dir = root / "cache"};
}

// A window that opens `path` on the stand-in's portal, its notice's pictures on its update site.
inline WindowSettings test_window_settings(const StandIn& site, const std::string& path,
                                           const std::filesystem::path& root, DesktopOpener opener = desktop_opener()) {
    WindowSettings settings =
        test_window_settings(site.portal_url() + path, site.portal_url(), root, std::move(opener));
    settings.update_site = site.update_url();
    return settings;
}

} // namespace vorn::testing
