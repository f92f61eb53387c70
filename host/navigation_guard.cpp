#include "host/navigation_guard.h"

#include "host/script_literal.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <algorithm>

#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QtConcurrent/QtConcurrentRun>

namespace vorn {
namespace {

constexpr std::size_t MAX_UNDONE = 3;
constexpr std::chrono::seconds UNDO_WINDOW{30};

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

// The console line of each refusal: only the address's scheme is ever shown.
std::string refusal_line(NavigationRefusal refusal, const QUrl& url) {
    const std::string scheme = scheme_shown(url);
    switch (refusal) {
    case NavigationRefusal::scheme:
        return "[VORN] Refused an address with the scheme " + scheme;
    case NavigationRefusal::off_portal_popup:
        return "[VORN] Refused to take the window off the portal while a pop-up is open.";
    case NavigationRefusal::mail_off_portal:
        return "[VORN] Refused a " + scheme + " address from a page off the portal.";
    case NavigationRefusal::mail_not_clicked:
        return "[VORN] Refused a " + scheme + " address that the player did not ask for.";
    case NavigationRefusal::mail_too_long:
        return "[VORN] Refused a " + scheme + " address that is too long.";
    case NavigationRefusal::window_from_frame:
        return "[VORN] Refused a new window that a frame or a script asked for.";
    case NavigationRefusal::window_not_asked:
        return "[VORN] Refused a new window that the player did not ask for.";
    case NavigationRefusal::window_scheme:
        return "[VORN] Refused a new window for an address with the scheme " + scheme;
    }
    return "[VORN] Refused an address with the scheme " + scheme;
}

} // namespace

NavigationGuard::NavigationGuard(QWebEnginePage* page, std::shared_ptr<const PageRules> rules,
                                 const GestureTracking& gestures, Hooks hooks)
    : page_(page), rules_(std::move(rules)), gestures_(gestures), hooks_(std::move(hooks)) {
    // The engine asks nothing before an about: or blob: navigation of the main window, and it
    // commits before it can be stopped: it is refused once it commits, by going back.
    QObject::connect(page, &QWebEnginePage::urlChanged, page,
                     guard("the window's address", [this](const QUrl& url) { on_url_changed(url); }));
    // One that fails instead (about:srcdoc at the top, say) commits nothing, so the window never
    // shows its address: it gets its line all the same.
    QObject::connect(page, &QWebEnginePage::loadingChanged, page,
                     guard("the window's address", [this](const QWebEngineLoadingInfo& info) {
                         if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                             is_foreign_document(info.url()) && page_ && page_->url() != info.url()) {
                             on_url_changed(info.url());
                         }
                     }));
}

bool NavigationGuard::is_foreign_document(const QUrl& url) const {
    // The launcher loads no about: or blob: page in the main window; one that a page or another
    // window asks for is that page's document, with no site in its address.
    const QString scheme = url.scheme();
    return page_ && hooks_.main_page() == page_.data() && (scheme == "about" || scheme == "blob");
}

void NavigationGuard::on_url_changed(const QUrl& url) {
    if (!origin_of(url).empty()) {
        last_web_address_ = url;
        return;
    }
    if (!is_foreign_document(url)) {
        return;
    }
    refuse(NavigationRefusal::scheme, url);
    if (last_web_address_.isEmpty()) {
        return;
    }
    // A page off the portal that sends the window away again each time it is back would keep it
    // reloading for ever: after a few rounds back to the same address the window goes to the
    // portal instead.
    const auto now = std::chrono::steady_clock::now();
    while (!undone_.empty() && now - undone_.front().first > UNDO_WINDOW) {
        undone_.pop_front();
    }
    QUrl back_to = last_web_address_;
    undone_.emplace_back(now, back_to);
    const auto rounds =
        std::count_if(undone_.begin(), undone_.end(), [&](const auto& undone) { return undone.second == back_to; });
    if (rounds > static_cast<std::ptrdiff_t>(MAX_UNDONE) && !rules_->portal.contains(back_to) &&
        rules_->home.isValid()) {
        back_to = rules_->home;
    }
    // Back to where the window was: its history entry when that is the one before.
    QTimer::singleShot(0, page_, guard("the way back from an about: page", [page = page_, back_to] {
                           // Unless the window has moved on already (to a web page, or the launcher's own).
                           if (!page || !origin_of(page->url()).empty() || page->url().scheme() == "data") {
                               return;
                           }
                           if (page->history()->canGoBack() && page->history()->backItem().url() == back_to) {
                               page->history()->back();
                           } else {
                               page->setUrl(back_to);
                           }
                       }));
}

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
            return refuse(NavigationRefusal::off_portal_popup, url);
        }
        return true;
    case Verdict::to_desktop: {
        // Only the main window's portal pages send mail: a pop-up or another site has no say.
        const bool from_portal = page_ && hooks_.main_page() == page_.data() && rules_->portal.contains(page_->url());
        if (!from_portal) {
            return refuse(NavigationRefusal::mail_off_portal, url);
        }
        gestures_.ask_clicked_link(url, [this, url](bool clicked) {
            if (!clicked) {
                refuse(NavigationRefusal::mail_not_clicked, url);
                return;
            }
            const auto mail = mail_address_to_hand_over(url);
            if (!mail) {
                refuse(NavigationRefusal::mail_too_long, url);
                return;
            }
            hand_to_desktop(QUrl(QString::fromStdString(*mail), QUrl::StrictMode));
        });
        return false;
    }
    case Verdict::refuse:
        break;
    }
    return refuse(NavigationRefusal::scheme, url);
}

bool NavigationGuard::refuse(NavigationRefusal refusal, const QUrl& url) const {
    const std::string line = refusal_line(refusal, url);
    if (hooks_.refused) {
        hooks_.refused(line);
    } else {
        console::line(line);
    }
    return false;
}

bool NavigationGuard::takes_main_window_off_portal_for_popup(const Navigation& navigation) {
    if (!navigation.main_frame || hooks_.main_page() != page_.data()) {
        return false;
    }
    // The engine does not tell which window started a navigation. A pop-up that has gone to
    // another site may set its opener's location to a look-alike of the portal; so while one is
    // open, the main window goes off the portal only by the launcher's own loads and the
    // player's history keys. A navigation started then stays bound to that rule through all its
    // redirects, after the pop-up has closed too: a portal address may redirect anywhere.
    const bool own_or_history = navigation.kind == NavigationKind::typed || navigation.kind == NavigationKind::reload ||
                                navigation.kind == NavigationKind::back_forward;
    if (navigation.kind != NavigationKind::redirect) {
        bound_to_popup_rule_ = !own_or_history && hooks_.popups_open && hooks_.popups_open();
    }
    const bool bound = bound_to_popup_rule_ || (!own_or_history && hooks_.popups_open && hooks_.popups_open());
    return bound && !rules_->portal.contains(navigation.url);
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
                    refuse(NavigationRefusal::window_from_frame, url);
                } else if (page_) {
                    page_->runJavaScript("location.assign(" + script_literal(url) + ")",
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
    refuse(request.isUserInitiated() ? NavigationRefusal::window_scheme : NavigationRefusal::window_not_asked, url);
}

} // namespace vorn
