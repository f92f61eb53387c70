// Where a page may go: every navigation and new-window request of the main window and of its
// pop-ups is decided here by the rules of portal_rules.h, and what leaves the window goes to the
// desktop opener.
#pragma once

#include "host/gesture_tracking.h"
#include "host/opener.h"
#include "host/portal_rules.h"

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QWebEngineNewWindowRequest;

namespace vorn {

// What the main page and its pop-ups share.
struct PageRules {
    PortalOrigins portal;
    DesktopOpener opener; // for mailto: and for web links that leave the portal
    QUrl home = {};       // the portal's first address
};

// Why the guard refuses: each reason has its one console line.
enum class NavigationRefusal {
    scheme,            // a scheme that the window does not load
    off_portal_popup,  // leaving the portal while a pop-up is open
    mail_off_portal,   // mail asked for by a pop-up or a page off the portal
    mail_not_clicked,  // mail that the player did not click for
    mail_too_long,     // mail longer than may be handed over
    window_from_frame, // a new window that a frame or a script asked for
    window_not_asked,  // a new window without the player's gesture
    window_scheme,     // a new window for a scheme that nothing opens
};

class NavigationGuard {
public:
    struct Hooks {
        std::function<void(QWebEngineNewWindowRequest&)> open_popup;
        // The main window's page (the page itself on the main window); null once it is gone.
        std::function<QWebEnginePage*()> main_page;
        // Whether a pop-up window is open.
        std::function<bool()> popups_open;
        // Writes a refusal line, bounded per document; the plain console when unset.
        std::function<void(const std::string&)> refused;
    };

    NavigationGuard(QWebEnginePage* page, std::shared_ptr<const PageRules> rules, const GestureTracking& gestures,
                    Hooks hooks);

    // The answer for QWebEnginePage::acceptNavigationRequest.
    bool accept_navigation(const QUrl& url, QWebEnginePage::NavigationType type, bool is_main_frame);
    void on_new_window(QWebEngineNewWindowRequest& request);

    // Hands an address to the desktop opener off the main thread; the console shows its scheme.
    void hand_to_desktop(const QUrl& url) const;

private:
    bool is_foreign_document(const QUrl& url) const;
    void on_url_changed(const QUrl& url);
    bool takes_main_window_off_portal_for_popup(const Navigation& navigation);
    // Writes the refusal's line for `url` (bounded per document through the hook) and gives the
    // navigation's answer, false.
    bool refuse(NavigationRefusal refusal, const QUrl& url) const;

    QPointer<QWebEnginePage> page_;
    std::shared_ptr<const PageRules> rules_;
    const GestureTracking& gestures_;
    Hooks hooks_;
    QUrl last_web_address_; // the last web document the window showed
    // Recent about: and blob: arrivals undone, with the address each went back to.
    std::deque<std::pair<std::chrono::steady_clock::time_point, QUrl>> undone_;
    // The main window's navigation under way was started while a pop-up was open.
    bool bound_to_popup_rule_ = false;
};

} // namespace vorn
