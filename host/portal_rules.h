// What belongs to the portal, and what may leave the window: plain decisions on addresses, kept
// apart from the page so that every place that meets a link (the page, pop-ups, the notice) asks
// the same rules.
#pragma once

#include <QUrl>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// "https://host" or "http://host:8080" (a default port left out, host in lower case, an IPv6
// address in brackets); empty for anything that is not an http or https address.
std::string origin_of(const QUrl& url);

// The portal's origins: only pages there get the panel and may start the game.
class PortalOrigins {
public:
    PortalOrigins() = default;
    // Each item is an origin or any address on it; items that are not web addresses are dropped.
    explicit PortalOrigins(std::span<const std::string_view> addresses);
    explicit PortalOrigins(const std::vector<std::string>& addresses);

    bool contains(const QUrl& url) const;
    const std::vector<std::string>& origins() const { return origins_; }

private:
    std::vector<std::string> origins_;
};

enum class NavigationKind { link, typed, form, back_forward, reload, redirect, other };

struct Navigation {
    QUrl url;
    NavigationKind kind = NavigationKind::other;
    bool main_frame = true;
    bool user_gesture = false;
};

enum class Verdict {
    load,       // goes ahead in this window
    to_desktop, // not loaded here: handed to the desktop opener (mail, the system's browser)
    refuse,     // not loaded, not handed over; the console names the scheme
};

// http and https go ahead; so do about:blank and about:srcdoc in sub-frames, and data: and blob:
// there. In the main frame, an about:, data: or blob: document takes the origin of whoever asked
// for it while its address names no site, so only the launcher's own (typed by the host itself:
// about:blank, its local data: pages) goes ahead. A mailto: link that the main frame navigates
// to on a click may go to the desktop (the page's record of the click decides). Everything else,
// vorn: above all, is refused: only the bridge hands vorn:// addresses over.
Verdict decide_navigation(const Navigation& navigation, const PortalOrigins& portal);

enum class NewWindowKind {
    popup, // window.open with window features: a login or payment window that keeps its opener
    link,  // target=_blank, a middle click, window.open without features
};

enum class NewWindowVerdict { popup_window, main_window, to_desktop, refuse };

// Only what the player started counts. Pop-ups open in a child window; links on the portal open
// in the main window, other web links in the system's browser.
NewWindowVerdict decide_new_window(const QUrl& url, NewWindowKind kind, bool user_gesture, const PortalOrigins& portal);

// A mailto: address as it may leave for the mail program: only the fields to, cc, bcc, subject
// and body (any case) are kept, every other one (attach above all) is dropped; none when what
// remains is longer than MAX_MAIL_ADDRESS_LENGTH.
inline constexpr std::size_t MAX_MAIL_ADDRESS_LENGTH = 2000;
std::optional<std::string> mail_address_to_hand_over(const QUrl& url);

// "vorn:" for "vorn://secret&baseUri=...": all that a console line may show of a refused address.
std::string scheme_shown(const QUrl& url);

// The address as a console line may show it: without its user name and password, which a page
// chooses ("https://www.vornhald.test@evil.example/" reads like the portal).
std::string address_shown(const QUrl& url);

// How the title and the strip name a web address's site: its host (encoded, so that a look-alike
// in other scripts shows as what it is), with the scheme and the port wherever they differ from
// the portal's (from its origin on the same host, else its first one).
QString site_shown(const QUrl& url, const PortalOrigins& portal);

} // namespace vorn
