// The page of the portal window and of its pop-ups: every navigation and new-window request goes
// through the rules of portal_rules.h, permission requests are refused, JavaScript dialogs are
// limited, and a renderer that keeps crashing gets the launcher's own error page.
#pragma once

#include "host/api.h"
#include "host/portal_rules.h"

#include <QPointer>
#include <QWebEnginePage>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QWebEngineNewWindowRequest;
class QWebEngineView;

namespace vorn {

// What the main page and its pop-ups share.
struct PageRules {
    PortalOrigins portal;
    DesktopOpener opener; // for mailto: and for web links that leave the portal
};

class PortalPage : public QWebEnginePage {
    Q_OBJECT
public:
    // The main window's page; `window` is its view, which pop-ups belong to.
    PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, QObject* parent = nullptr);
    ~PortalPage() override;

    // The view whose page this is: pop-ups are its child windows and close with it.
    void set_window(QWebEngineView* window);

    // Hands an address to the desktop opener off the main thread; the console shows its scheme.
    void hand_to_desktop(const QUrl& url);

    // How many crashes within a minute are reloaded before the error page shows.
    static constexpr int RELOADS_PER_MINUTE = 2;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptAlert(const QUrl& security_origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& security_origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                          QString* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, PortalPage* main_page,
               QObject* parent);
    void set_up();
    void on_new_window(QWebEngineNewWindowRequest& request);
    void open_popup(QWebEngineNewWindowRequest& request);
    void on_render_process_terminated(RenderProcessTerminationStatus status);
    // False when the dialog must be answered as cancelled without being shown.
    bool may_show_dialog(const QUrl& security_origin);
    // Shows a dialog without blocking the rest of the program; false when it was cancelled or
    // the window closed meanwhile.
    bool run_dialog(QWidget* dialog);
    void close_popups();
    // Asks the launcher's own script world a yes-or-no question about this page; `then` gets the
    // answer unless the page is gone by then.
    void ask(const QString& question, std::function<void(PortalPage&, bool)> then);

    std::shared_ptr<const PageRules> rules_;
    QPointer<PortalPage> main_page_; // null on the main page itself
    QPointer<QWebEngineView> window_;
    QList<QPointer<QWidget>> popups_;
    QList<QPointer<QWidget>> open_dialogs_;
    bool dialog_used_ = false;
    bool close_after_dialog_ = false;
    std::deque<std::chrono::steady_clock::time_point> crashes_;
};

// The launcher's local page for a renderer that keeps crashing: a message and a Reload button
// that goes back to `address`. Self-contained: it loads nothing.
QString crash_page_html(const QUrl& address);

} // namespace vorn
