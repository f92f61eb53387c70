/*
 * Turns addresses into decisions and into text fit to show, without touching a page or a window.
 * origin_of reduces a web address to one string of scheme, host and port, and PortalOrigins keeps
 * a list of such strings, so belonging to the portal is an exact string comparison. The decide
 * functions only return a verdict; acting on it is left to the caller. Nothing is remembered
 * between calls apart from the list a PortalOrigins was built with.
 */
#include "host/portal_rules.h"

#include <algorithm>
#include <array>

namespace vorn {
namespace {

bool is_web(const QUrl& url) {
    return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty();
}

} // namespace

std::string origin_of(const QUrl& url) {
    if (!is_web(url)) {
        return {};
    }
    const int default_port = url.scheme() == "https" ? 443 : 80;
    // The fully encoded host is the ASCII form, so an international name compares equal whether it
    // was written in its own script or already encoded.
    std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    // An IPv6 address keeps its brackets, or "[::1]:8080" and "[::1:8080]" would read the same.
    if (host.find(':') != std::string::npos) {
        // A zone id names a network card of this machine, never a site: no origin.
        if (host.find('%') != std::string::npos) {
            return {};
        }
        host = "[" + host + "]";
    }
    std::string origin = url.scheme().toStdString() + "://" + host;
    const int port = url.port(default_port);
    if (port != default_port) {
        origin += ":" + std::to_string(port);
    }
    return origin;
}

PortalOrigins::PortalOrigins(std::span<const std::string_view> addresses) {
    for (auto address : addresses) {
        auto origin = origin_of(QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))));
        // The first occurrence keeps its place. The order counts, because site_shown falls back to
        // the first origin.
        if (!origin.empty() && std::ranges::find(origins_, origin) == origins_.end()) {
            origins_.push_back(std::move(origin));
        }
    }
}

PortalOrigins::PortalOrigins(const std::vector<std::string>& addresses) {
    // The views point into the caller's strings only while this constructor runs; origins_ ends up
    // with strings of its own.
    std::vector<std::string_view> views(addresses.begin(), addresses.end());
    *this = PortalOrigins(std::span<const std::string_view>(views));
}

bool PortalOrigins::contains(const QUrl& url) const {
    const auto origin = origin_of(url);
    return !origin.empty() && std::ranges::find(origins_, origin) != origins_.end();
}

// Web addresses are settled first, whatever the frame, kind or gesture. What matches no branch
// falls to the last refusal, including an https address without a host.
Verdict decide_navigation(const Navigation& navigation, const PortalOrigins&) {
    const QString scheme = navigation.url.scheme();
    if (is_web(navigation.url)) {
        return Verdict::load;
    }
    // Only the host types an address. Another page's about:blank, data: or blob: document in the
    // main window would be that page's, with no site in the title or the strip.
    const bool typed = navigation.kind == NavigationKind::typed;
    if (scheme == "about") {
        // QUrl keeps query and fragment apart from the path, so about:blank#top still has the path
        // "blank".
        const QString path = navigation.url.path();
        if (navigation.main_frame) {
            return typed && path == "blank" ? Verdict::load : Verdict::refuse;
        }
        return path == "blank" || path == "srcdoc" ? Verdict::load : Verdict::refuse;
    }
    if (scheme == "data" || scheme == "blob") {
        // A blob: address in the main frame is refused even when typed; only data: has this
        // exception.
        const bool own_local_page = typed && scheme == "data";
        return !navigation.main_frame || own_local_page ? Verdict::load : Verdict::refuse;
    }
    if (scheme == "mailto" && navigation.kind == NavigationKind::link && navigation.user_gesture &&
        navigation.main_frame) {
        return Verdict::to_desktop;
    }
    return Verdict::refuse;
}

NewWindowVerdict decide_new_window(const QUrl& url, NewWindowKind kind, bool user_gesture,
                                   const PortalOrigins& portal) {
    // This comes before the kind is looked at, so pop-ups and links both need the gesture.
    if (!user_gesture) {
        return NewWindowVerdict::refuse;
    }
    if (kind == NewWindowKind::popup) {
        // A pop-up often starts empty and is written or moved by its opener.
        const bool empty = url.isEmpty() || url.toString() == "about:blank";
        // The portal's list plays no part for pop-ups: a web address of any site gets a child
        // window.
        return is_web(url) || empty ? NewWindowVerdict::popup_window : NewWindowVerdict::refuse;
    }
    if (!is_web(url)) {
        return NewWindowVerdict::refuse;
    }
    return portal.contains(url) ? NewWindowVerdict::main_window : NewWindowVerdict::to_desktop;
}

std::optional<std::string> mail_address_to_hand_over(const QUrl& url) {
    static constexpr std::array<std::string_view, 5> kept_fields{"to", "cc", "bcc", "subject", "body"};
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    const auto question = address.find('?');
    std::string result = address.substr(0, question);
    if (question != std::string::npos) {
        char separator = '?';
        std::string_view fields(address);
        fields.remove_prefix(question + 1);
        while (!fields.empty()) {
            // For the last field find returns npos, which the minimum turns into the remaining
            // length. The next removal is capped likewise, since remove_prefix must not go past
            // the end.
            const auto end = std::min(fields.find('&'), fields.size());
            const std::string_view field = fields.substr(0, end);
            fields.remove_prefix(std::min(end + 1, fields.size()));
            const std::string_view encoded_name = field.substr(0, field.find('='));
            // Names compare decoded and in any case: "%41ttach" is "attach" too.
            const QString name =
                QUrl::fromPercentEncoding(QByteArray(encoded_name.data(), static_cast<qsizetype>(encoded_name.size())))
                    .toLower();
            if (std::ranges::find(kept_fields, name.toStdString()) != kept_fields.end()) {
                // The field is copied as it was encoded, not decoded, so an escaped '&' inside a
                // value cannot split it into two fields.
                result.append(1, separator).append(field);
                separator = '&';
            }
        }
    }
    // Measured after the dropping, so a long unwanted field does not count against the address.
    // Exactly 2000 characters still pass.
    if (result.size() > MAX_MAIL_ADDRESS_LENGTH) {
        return std::nullopt;
    }
    return result;
}

std::string scheme_shown(const QUrl& url) {
    const QString scheme = url.scheme();
    // all_of is true for an empty string, hence the separate test for emptiness.
    const bool plain = !scheme.isEmpty() && scheme.size() <= 32 && std::ranges::all_of(scheme, [](QChar c) {
        return c.isLetterOrNumber() || c == '+' || c == '-' || c == '.';
    });
    return plain ? scheme.toStdString() + ":" : std::string("(no scheme)");
}

std::string address_shown(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo).toString().toStdString();
}

QString site_shown(const QUrl& url, const PortalOrigins& portal) {
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    const QString bracketed = host.contains(':') ? "[" + host + "]" : host;
    // The portal origin to compare with: the one on this host, else the first.
    QUrl reference;
    for (const auto& origin : portal.origins()) {
        const QUrl candidate(QString::fromStdString(origin));
        if (reference.isEmpty() || candidate.host(QUrl::FullyEncoded).toLower() == host) {
            reference = candidate;
            if (candidate.host(QUrl::FullyEncoded).toLower() == host) {
                break;
            }
        }
    }
    const auto default_port = [](const QString& scheme) { return scheme == "https" ? 443 : 80; };
    const int port = url.port(default_port(url.scheme()));
    // Without any portal origin there is nothing to compare with, so the scheme is always shown.
    const bool scheme_differs = reference.isEmpty() || url.scheme() != reference.scheme();
    // Under another scheme a port reads as that scheme's; under the portal's, as the portal's.
    const bool port_differs =
        scheme_differs ? port != default_port(url.scheme()) : port != reference.port(default_port(reference.scheme()));
    QString shown = scheme_differs ? url.scheme() + "://" + bracketed : bracketed;
    if (port_differs) {
        shown += ":" + QString::number(port);
    }
    return shown;
}

} // namespace vorn
