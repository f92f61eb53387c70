#include "host/navigation_guard.h"

#include "platform/boundary.h"
#include "platform/console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QtConcurrent/QtConcurrentRun>

namespace vorn {
namespace {

NavigationKind kind_of(QWebEnginePage::NavigationType type) {
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return NavigationKind::link;
    case QWebEnginePage::NavigationTypeTyped:
        return NavigationKind::typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return NavigationKind::form;
    case QWebEnginePage::NavigationTypeBackForward:
        return NavigationKind::back_forward;
    case QWebEnginePage::NavigationTypeReload:
        return NavigationKind::reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return NavigationKind::redirect;
    default:
        return NavigationKind::other;
    }
}

// The address as a JavaScript string literal.
QString json_string(const QUrl& url) {
    const QByteArray array = QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

NavigationGuard::NavigationGuard(QWebEnginePage* page, std::shared_ptr<const PageRules> rules,
                                 const GestureTracking& gestures, Hooks hooks)
    : page_(page), rules_(std::move(rules)), gestures_(gestures), hooks_(std::move(hooks)) {}

bool NavigationGuard::accept_navigation(const QUrl& url, QWebEnginePage::NavigationType type, bool is_main_frame) {
    // The engine reports a script's navigation as a link click too, so a link navigation is only a
    // candidate: before a hand-over, the page's record of the link the player clicked decides.
    const Navigation navigation{.url = url,
                                .kind = kind_of(type),
                                .main_frame = is_main_frame,
                                .user_gesture = type == QWebEnginePage::NavigationTypeLinkClicked};
    switch (decide_navigation(navigation, rules_->portal)) {
    case Verdict::load:
        if (takes_main_window_off_portal_for_popup(navigation)) {
            console::line("[VORN] Refused to take the window off the portal while a pop-up is open.");
            return false;
        }
        return true;
    case Verdict::to_desktop: {
        // Only the main window's portal pages send mail: a pop-up or another site has no say.
        const bool from_portal = page_ && hooks_.main_page() == page_.data() && rules_->portal.contains(page_->url());
        if (!from_portal) {
            console::line("[VORN] Refused a " + scheme_shown(url) + " address from a page off the portal.");
            return false;
        }
        gestures_.ask_clicked_link(url, [this, url](bool clicked) {
            if (!clicked) {
                console::line("[VORN] Refused a " + scheme_shown(url) + " address that the player did not ask for.");
                return;
            }
            const auto mail = mail_address_to_hand_over(url);
            if (!mail) {
                console::line("[VORN] Refused a " + scheme_shown(url) + " address that is too long.");
                return;
            }
            hand_to_desktop(QUrl(QString::fromStdString(*mail), QUrl::StrictMode));
        });
        return false;
    }
    case Verdict::refuse:
        break;
    }
    console::line("[VORN] Refused an address with the scheme " + scheme_shown(url));
    return false;
}

bool NavigationGuard::takes_main_window_off_portal_for_popup(const Navigation& navigation) const {
    // The engine does not tell which window started a navigation. A pop-up that has gone to
    // another site may set its opener's location to a look-alike of the portal; so while one is
    // open, the main window goes off the portal only by the launcher's own loads and the
    // player's history keys.
    const bool own_or_history = navigation.kind == NavigationKind::typed || navigation.kind == NavigationKind::reload ||
                                navigation.kind == NavigationKind::back_forward;
    return navigation.main_frame && !own_or_history && hooks_.main_page() == page_.data() && hooks_.popups_open &&
           hooks_.popups_open() && !origin_of(navigation.url).empty() && !rules_->portal.contains(navigation.url);
}

void NavigationGuard::hand_to_desktop(const QUrl& url) const {
    console::line("[VORN] Handing a " + scheme_shown(url) + " address to the desktop.");
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    (void)QtConcurrent::run(
        guard("handing an address to the desktop", [opener = rules_->opener, address, shown = scheme_shown(url)] {
            if (!opener) {
                return;
            }
            if (auto opened = opener(address); !opened) {
                console::line("[VORN] The desktop could not open the " + shown + " address.");
            }
        }));
}

void NavigationGuard::on_new_window(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const auto kind =
        request.destination() == QWebEngineNewWindowRequest::InNewDialog ? NewWindowKind::popup : NewWindowKind::link;
    switch (decide_new_window(url, kind, request.isUserInitiated(), rules_->portal)) {
    case NewWindowVerdict::popup_window:
        hooks_.open_popup(request);
        return;
    case NewWindowVerdict::main_window: {
        if (hooks_.main_page() != page_ || !rules_->portal.contains(page_->url())) {
            // Asked for by a pop-up or by another site in the main window: a child window, into
            // which the engine loads it as the asking page's own request.
            hooks_.open_popup(request);
            return;
        }
        // A link in the notice opens outside the launcher, even one to the portal. A link of the
        // page itself that the player clicked opens in the window, loaded by the page so that the
        // portal sees the request the link would have made. Anything else may come from a frame
        // (an ad): the engine tells no initiator here, so it is refused.
        gestures_.ask_notice_link(url, [this, url](bool from_notice) {
            if (from_notice) {
                hand_to_desktop(url);
                return;
            }
            gestures_.ask_clicked_link(url, [this, url](bool clicked) {
                if (!clicked) {
                    console::line("[VORN] Refused a new window that a frame or a script asked for.");
                } else if (page_) {
                    page_->runJavaScript("location.assign(" + json_string(url) + ")",
                                         QWebEngineScript::ApplicationWorld);
                }
            });
        });
        return;
    }
    case NewWindowVerdict::to_desktop:
        hand_to_desktop(url);
        return;
    case NewWindowVerdict::refuse:
        break;
    }
    if (!request.isUserInitiated()) {
        console::line("[VORN] Refused a new window that the player did not ask for.");
    } else {
        console::line("[VORN] Refused a new window for an address with the scheme " + scheme_shown(url));
    }
}

} // namespace vorn
