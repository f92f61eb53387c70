// Any address a page can name: only an http(s) address on a portal origin counts as the portal
// (the one gate before the bridge hands anything over), nothing but a clicked mailto: link or a
// web link leaves for the desktop, and an origin is the same however its address is spelled.
// Input: one byte of flags (the navigation's kind, frame and gesture), then the address.
#include "host/portal_rules.h"
#include "tests/fuzz/reference.h"

#include <QUrl>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vorn;
using fuzz::check;

constexpr std::array<std::string_view, 3> PORTAL = {"https://portal.example", "http://127.0.0.1:8080",
                                                    "https://xn--kgsk-8na.example"};

// Scheme, host and port read by hand from Qt's own encoded form of the address: an origin worked
// out apart from origin_of, to check it against.
std::optional<std::string> origin_by_hand(const QUrl& url) {
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    const auto colon = text.find("://");
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string scheme = text.substr(0, colon);
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    std::string authority = text.substr(colon + 3, text.find_first_of("/?#", colon + 3) - colon - 3);
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string host = authority;
    std::string port;
    const auto bracket = authority.rfind(']');
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const std::string default_port = scheme == "https" ? "443" : "80";
    return scheme + "://" + host + (port.empty() || port == default_port ? "" : ":" + port);
}

bool is_portal_origin(const std::string& origin) {
    for (const auto portal : PORTAL) {
        if (origin == portal) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const PortalOrigins portal(PORTAL);
    const unsigned flags = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // As the engine reports an address, and as a page may have typed it.
    for (const QUrl& url : {QUrl(text), QUrl(text, QUrl::TolerantMode).adjusted(QUrl::NormalizePathSegments)}) {
        const bool web = url.isValid() && (url.scheme() == "http" || url.scheme() == "https");
        const std::string origin = origin_of(url);
        check(origin.empty() || web, "origin_of: only web addresses have an origin");

        if (portal.contains(url)) {
            const auto by_hand = origin_by_hand(url);
            check(web, "contains: only http(s)");
            check(is_portal_origin(origin), "contains: the origin is one of the portal's");
            check(by_hand && *by_hand == origin, "contains: the origin read by hand is the same");
        }

        if (!origin.empty()) {
            // Stable under normalisation: the origin of the origin, of the encoded address, and of
            // the address with its path, query, fragment and user parts gone.
            const QUrl again(QString::fromStdString(origin));
            check(origin_of(again) == origin, "origin_of: the origin of an origin is itself");
            check(origin_of(QUrl(url.toString(QUrl::FullyEncoded))) == origin, "origin_of: same after encoding");
            check(origin_of(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                         QUrl::RemoveUserInfo)) == origin,
                  "origin_of: path, query, fragment and user parts do not count");
            check(PortalOrigins(std::array{std::string_view(origin)}).contains(url),
                  "PortalOrigins: an address is on its own origin");
        }

        const Navigation navigation{.url = url,
                                    .kind = static_cast<NavigationKind>(flags % 7),
                                    .main_frame = (flags & 0x08) != 0,
                                    .user_gesture = (flags & 0x10) != 0};
        const Verdict verdict = decide_navigation(navigation, portal);
        const QString scheme = url.scheme();
        if (verdict == Verdict::to_desktop) {
            check(scheme == "mailto" && navigation.user_gesture && navigation.kind == NavigationKind::link,
                  "decide_navigation: only a clicked mailto: link goes to the desktop");
        }
        if (verdict == Verdict::load && navigation.main_frame) {
            check(web || ((scheme == "data" || (scheme == "about" && url.path() == "blank")) &&
                          navigation.kind == NavigationKind::typed),
                  "decide_navigation: the main frame loads web and the host's own about:blank and data: pages only");
        }
        check(scheme != "vorn" || verdict == Verdict::refuse, "decide_navigation: vorn: is always refused");

        const auto kind = (flags & 0x20) != 0 ? NewWindowKind::popup : NewWindowKind::link;
        const bool gesture = (flags & 0x40) != 0;
        const NewWindowVerdict window = decide_new_window(url, kind, gesture, portal);
        check(gesture || window == NewWindowVerdict::refuse, "decide_new_window: nothing without a gesture");
        if (window == NewWindowVerdict::main_window) {
            check(portal.contains(url), "decide_new_window: only the portal in the main window");
        }
        if (window == NewWindowVerdict::to_desktop) {
            check(web, "decide_new_window: only web links to the system's browser");
        }
    }
    return 0;
}
