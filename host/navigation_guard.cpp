#include "host/navigation_guard.h"

#include "platform/console.h"

#include <QWebEngineNewWindowRequest>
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

} // namespace

NavigationGuard::NavigationGuard(QWebEnginePage* page, std::shared_ptr<const PageRules> rules,
                                 const GestureTracking& gestures, Hooks hooks)
    : page_(page), rules_(std::move(rules)), gestures_(gestures), hooks_(std::move(hooks)) {}

bool NavigationGuard::accept_navigation(const QUrl& url, QWebEnginePage::NavigationType type, bool is_main_frame) {
    // The engine tells no gesture here, and an external scheme uses up the frame's activation: a
    // link navigation counts as the player's, and before a hand-over the time of the page's last
    // trusted click or key, kept in the launcher's own script world, is asked as well.
    const Navigation navigation{.url = url,
                                .kind = kind_of(type),
                                .main_frame = is_main_frame,
                                .user_gesture = type == QWebEnginePage::NavigationTypeLinkClicked};
    switch (decide_navigation(navigation, rules_->portal)) {
    case Verdict::load:
        return true;
    case Verdict::to_desktop:
        gestures_.ask_recent_gesture([this, url](bool recent) {
            if (recent) {
                hand_to_desktop(url);
            } else {
                console::line("[VORN] Refused a " + scheme_shown(url) + " address that the player did not ask for.");
            }
        });
        return false;
    case Verdict::refuse:
        break;
    }
    console::line("[VORN] Refused an address with the scheme " + scheme_shown(url));
    return false;
}

void NavigationGuard::hand_to_desktop(const QUrl& url) const {
    console::line("[VORN] Handing a " + scheme_shown(url) + " address to the desktop.");
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    (void)QtConcurrent::run([opener = rules_->opener, address, shown = scheme_shown(url)] {
        if (!opener) {
            return;
        }
        if (auto opened = opener(address); !opened) {
            console::line("[VORN] The desktop could not open the " + shown + " address.");
        }
    });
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
        QWebEnginePage* main = hooks_.main_page();
        if (main != page_) {
            if (main) {
                main->setUrl(url);
            }
            return;
        }
        // A link in the notice opens outside the launcher, even one to the portal.
        gestures_.ask_notice_link(url, [this, url](bool from_notice) {
            if (from_notice) {
                hand_to_desktop(url);
            } else if (page_) {
                page_->setUrl(url);
            }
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
