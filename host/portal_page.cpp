#include "host/portal_page.h"

#include "platform/boundary.h"
#include "platform/console.h"

#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace vorn {

PortalPage::PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, QObject* parent)
    : PortalPage(profile, std::move(rules), nullptr, parent) {}

PortalPage::PortalPage(PortalPage& main, QObject* parent) : PortalPage(main.profile(), main.rules_, &main, parent) {}

PortalPage::PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, PortalPage* main,
                       QObject* parent)
    : QWebEnginePage(profile, parent), rules_(std::move(rules)), main_page_(main), is_popup_(main != nullptr),
      gestures_(this), permissions_(this, refusals_),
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
                       },
                   .refused = [this](const std::string& line) { refusals_.line(line); }}),
      engine_refusals_(refusals_) {
    // Every address of a scheme the engine does not know comes to acceptNavigationRequest, with a
    // gesture or without; it refuses them all, so the engine itself never hands one to the desktop.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    connect(this, &QWebEnginePage::newWindowRequested, this,
            guard("a new window", [this](QWebEngineNewWindowRequest& request) { navigation_.on_new_window(request); }));
    // A dialog per loaded document.
    connect(this, &QWebEnginePage::loadStarted, this,
            guard("a new document", [this] { dialog_allowance_.new_document(); }));
    // Refusal lines per document: a refused navigation starts a load too (one that stops), so only
    // a load that ends with a document of its own, the engine's error page included, counts anew.
    connect(this, &QWebEnginePage::loadingChanged, this,
            guard("a new document", [this](const QWebEngineLoadingInfo& info) {
                constexpr int ERR_ABORTED = -3;
                if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                    (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != ERR_ABORTED)) {
                    refusals_.new_document();
                }
            }));
    if (!is_popup_) {
        crash_recovery_ = std::make_unique<CrashRecovery>(this);
        // No error page of the engine's in the main window: the launcher's offline page stands in
        // for it, and the engine's, made in the sandboxed renderer, asks fontconfig for the system
        // font there, which writes "Fontconfig error: Cannot load default config file" to the
        // error stream each time.
        settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    }
}

PortalPage::~PortalPage() = default;

void PortalPage::refuse_downloads(QWebEngineProfile* profile) {
    // Nothing is saved from a page: the launcher has no use for a download, and a page could fill
    // the disk. Unanswered, the engine would drop it with no word.
    connect(profile, &QWebEngineProfile::downloadRequested, profile,
            guard("a download", [](QWebEngineDownloadRequest* download) {
                const std::string line =
                    "[VORN] Refused a download from an address with the scheme " + scheme_shown(download->url());
                download->cancel();
                if (auto* page = qobject_cast<PortalPage*>(download->page())) {
                    page->refusals_.line(line);
                } else {
                    console::line(line);
                }
            }));
}

void PortalPage::set_window(QWebEngineView* window) {
    window_ = window;
    if (is_popup_) {
        return;
    }
    dialog_runner_ = std::make_unique<DialogRunner>(window);
    popups_ = std::make_unique<PopupWindows>(*this, window);
    // The main window closing ends the launcher, whatever dialogs or pop-ups are open.
    dialog_runner_->watch(window, [popups = popups_.get()] { popups->close_all(); });
}

DialogRunner* PortalPage::dialogs() {
    PortalPage* main = main_page();
    return main ? main->dialog_runner_.get() : nullptr;
}

bool PortalPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    // A navigation that cannot be judged is refused.
    return guarded_or("a navigation", false, [&] {
        if (type == NavigationTypeReload && is_main_frame && crash_recovery_ && crash_recovery_->take_over_reload()) {
            return false;
        }
        if (is_main_frame && crash_recovery_ && crash_recovery_->holding_back()) {
            return false;
        }
        return navigation_.accept_navigation(url, type, is_main_frame);
    });
}

bool PortalPage::may_show_dialog(const QUrl& security_origin) {
    DialogRunner* runner = dialogs();
    // A window still hidden (its page loads while the launcher prepares) shows nothing of the page.
    return runner && window_ && window_->isVisible() && rules_->portal.contains(security_origin) &&
           !runner->closing(window_) && dialog_allowance_.take();
}

void PortalPage::javaScriptAlert(const QUrl& security_origin, const QString& message) {
    guarded("a page's dialog", [&] {
        if (may_show_dialog(security_origin)) {
            dialogs()->alert(window_, message);
        }
    });
}

bool PortalPage::javaScriptConfirm(const QUrl& security_origin, const QString& message) {
    return guarded_or("a page's dialog", false, [&] {
        // Before leaving a page: a question that is not shown is answered "leave", or a page off
        // the portal (or one whose dialog is used up) would keep the player there, with "Back to
        // the portal", F5 and Alt+Left doing nothing. On the portal the player answers it once per
        // document.
        if (is_leave_page_question(message)) {
            return !may_show_dialog(security_origin) || dialogs()->confirm(window_, message);
        }
        return may_show_dialog(security_origin) && dialogs()->confirm(window_, message);
    });
}

bool PortalPage::javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                                  QString* result) {
    return guarded_or("a page's dialog", false, [&] {
        return may_show_dialog(security_origin) && dialogs()->prompt(window_, message, default_value, result);
    });
}

void PortalPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                          const QString& source_id) {
    guarded("a page's console message", [&] {
        if (!engine_refusals_.on_console_message(level, message)) {
            QWebEnginePage::javaScriptConsoleMessage(level, message, line_number, source_id);
        }
    });
}

} // namespace vorn
