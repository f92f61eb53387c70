#include "host/portal_page.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace vorn {

PortalPage::PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, QObject* parent)
    : PortalPage(profile, std::move(rules), nullptr, parent) {}

PortalPage::PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, PortalPage* main,
                       QObject* parent)
    : QWebEnginePage(profile, parent), rules_(std::move(rules)), main_page_(main), is_popup_(main != nullptr),
      gestures_(this), permissions_(this),
      navigation_(this, rules_, gestures_,
                  {.open_popup =
                       [this](QWebEngineNewWindowRequest& request) {
                           if (PortalPage* main = main_page(); main && main->popups_) {
                               main->popups_->open(request);
                           }
                       },
                   .main_page = [this]() -> QWebEnginePage* { return main_page(); },
                   .popups_open =
                       [this] {
                           PortalPage* main = main_page();
                           return main && main->popups_ && main->popups_->any_open();
                       }}) {
    // Every address of a scheme the engine does not know comes to acceptNavigationRequest, with a
    // gesture or without; it refuses them all, so the engine itself never hands one to the desktop.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { navigation_.on_new_window(request); });
    // A dialog per loaded document.
    connect(this, &QWebEnginePage::loadStarted, this, [this] {
        dialog_allowance_.new_document();
        engine_refusals_.new_document();
    });
    if (is_popup_) {
        connect(this, &QWebEnginePage::windowCloseRequested, this, [this] {
            if (window_) {
                window_->close();
            }
        });
    } else {
        crash_recovery_ = std::make_unique<CrashRecovery>(this);
    }
}

PortalPage::~PortalPage() = default;

void PortalPage::set_window(QWebEngineView* window) {
    window_ = window;
    if (is_popup_) {
        // A pop-up closed by the player during one of its dialogs waits for it, as the main window does.
        if (DialogRunner* runner = dialogs()) {
            runner->watch(window);
        }
        return;
    }
    dialog_runner_ = std::make_unique<DialogRunner>(window);
    popups_ = std::make_unique<PopupWindows>(window, [this](QWebEngineView* view) {
        auto* page = new PortalPage(profile(), rules_, this, view);
        page->set_window(view);
        return page;
    });
    // The main window closing ends the launcher, whatever dialogs or pop-ups are open.
    dialog_runner_->watch(window, [popups = popups_.get()] { popups->close_all(); });
}

DialogRunner* PortalPage::dialogs() {
    PortalPage* main = main_page();
    return main ? main->dialog_runner_.get() : nullptr;
}

bool PortalPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (type == NavigationTypeReload && is_main_frame && crash_recovery_ && crash_recovery_->take_over_reload()) {
        return false;
    }
    return navigation_.accept_navigation(url, type, is_main_frame);
}

bool PortalPage::may_show_dialog(const QUrl& security_origin) {
    DialogRunner* runner = dialogs();
    // A window still hidden (its page loads while the launcher prepares) shows nothing of the page.
    return runner && window_ && window_->isVisible() && rules_->portal.contains(security_origin) &&
           !runner->closing(window_) && dialog_allowance_.take();
}

void PortalPage::javaScriptAlert(const QUrl& security_origin, const QString& message) {
    if (may_show_dialog(security_origin)) {
        dialogs()->alert(window_, message);
    }
}

bool PortalPage::javaScriptConfirm(const QUrl& security_origin, const QString& message) {
    return may_show_dialog(security_origin) && dialogs()->confirm(window_, message);
}

bool PortalPage::javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                                  QString* result) {
    return may_show_dialog(security_origin) && dialogs()->prompt(window_, message, default_value, result);
}

} // namespace vorn

namespace vorn {

void PortalPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                          const QString& source_id) {
    if (!engine_refusals_.on_console_message(level, message)) {
        QWebEnginePage::javaScriptConsoleMessage(level, message, line_number, source_id);
    }
}

} // namespace vorn
