// The page of the portal window and of its pop-ups. It only wires together the parts that answer
// what a page asks of the host: navigation_guard.h (where it may go), popup_windows.h (the main
// page's pop-ups), permissions.h, dialog_runner.h, crash_recovery.h and gesture_tracking.h.
#pragma once

#include "host/crash_recovery.h"
#include "host/dialog_runner.h"
#include "host/engine_refusals.h"
#include "host/gesture_tracking.h"
#include "host/navigation_guard.h"
#include "host/permissions.h"
#include "host/popup_windows.h"

#include <QPointer>
#include <QWebEnginePage>

#include <memory>

class QWebEngineView;

namespace vorn {

class PortalPage : public QWebEnginePage {
    Q_OBJECT
public:
    // The main window's page.
    PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, QObject* parent = nullptr);
    // A pop-up's page, opened from `main`'s window: the same profile and rules.
    PortalPage(PortalPage& main, QObject* parent);
    ~PortalPage() override;

    // The view whose page this is: the main window's pop-ups are its child windows and close with
    // it, and every dialog belongs to one. Call once, before the page loads anything.
    void set_window(QWebEngineView* window);

    const PageRules& rules() const { return *rules_; }
    // The dialogs of the main window and its pop-ups; null once the main page is gone.
    DialogRunner* dialogs();

    // Null on a pop-up's page.
    CrashRecovery* crash_recovery() { return crash_recovery_.get(); }

    // Refuses every download of `profile`'s pages, each with the asking page's refusal line.
    static void refuse_downloads(QWebEngineProfile* profile);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptAlert(const QUrl& security_origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& security_origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                  const QString& source_id) override;

private:
    PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, PortalPage* main, QObject* parent);
    PortalPage* main_page() { return main_page_ ? main_page_.data() : (is_popup_ ? nullptr : this); }
    // False when the dialog must be answered as cancelled without being shown.
    bool may_show_dialog(const QUrl& security_origin);

    std::shared_ptr<const PageRules> rules_;
    QPointer<PortalPage> main_page_; // null on the main page itself
    bool is_popup_ = false;
    QPointer<QWebEngineView> window_;
    RefusalLines refusals_; // before what writes to it
    GestureTracking gestures_;
    PermissionRefusal permissions_;
    NavigationGuard navigation_;
    DialogAllowance dialog_allowance_;
    EngineRefusals engine_refusals_;
    // On the main page only.
    std::unique_ptr<DialogRunner> dialog_runner_;
    std::unique_ptr<PopupWindows> popups_;
    std::unique_ptr<CrashRecovery> crash_recovery_;
};

} // namespace vorn
