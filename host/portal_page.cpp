#include "host/portal_page.h"

#include "platform/console.h"

#include <algorithm>

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrentRun>

namespace vorn {
namespace {

constexpr auto CRASH_WINDOW = std::chrono::seconds(60);
constexpr const char* DIALOG_TITLE = "Vornhald - Launcher";

// Notes the time of every real click and key press, out of reach of the page's own scripts
// (isTrusted cannot be faked, and this listener comes first).
constexpr const char* GESTURE_WATCH = R"JS(
(function () {
    "use strict";
    var mark = function (event) { if (event.isTrusted) window.__vornLastGesture = performance.now(); };
    ["click", "auxclick", "keydown"].forEach(function (type) { window.addEventListener(type, mark, true); });
})();
)JS";
constexpr const char* GESTURE_QUERY =
    "typeof window.__vornLastGesture === 'number' && performance.now() - window.__vornLastGesture < 1000";

// Whether the player clicked, in the notice, a link to this address within the last second: the
// page script keeps that link under its symbol on the document, in its own script world.
QString notice_link_query(const QUrl& url) {
    const QString address =
        QString::fromUtf8(QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact));
    return "(function (address) {"
           "  var state = document[Symbol.for('vorn.launcher')];"
           "  var link = state && state.noticeLink;"
           "  if (!link || performance.now() - link.at > 1000) return false;"
           "  try { return new URL(link.href).href === new URL(address).href; } catch (e) { return false; }"
           "}).apply(null, " +
           address + ")";
}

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

const char* feature_name(QWebEnginePage::Feature feature) {
    switch (feature) {
    case QWebEnginePage::Notifications:
        return "notifications";
    case QWebEnginePage::Geolocation:
        return "location";
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
        return "camera or microphone";
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
        return "screen capture";
    case QWebEnginePage::MouseLock:
        return "mouse lock";
    default:
        return "another permission";
    }
}

} // namespace

PortalPage::PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, QObject* parent)
    : PortalPage(profile, std::move(rules), nullptr, parent) {}

PortalPage::PortalPage(QWebEngineProfile* profile, std::shared_ptr<const PageRules> rules, PortalPage* main_page,
                       QObject* parent)
    : QWebEnginePage(profile, parent), rules_(std::move(rules)), main_page_(main_page) {
    set_up();
}

PortalPage::~PortalPage() = default;

void PortalPage::set_up() {
    // Every address of a scheme the engine does not know comes to acceptNavigationRequest, with a
    // gesture or without; it refuses them all, so the engine itself never hands one to the desktop.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    QWebEngineScript gestures;
    gestures.setName("vorn-gestures");
    gestures.setSourceCode(GESTURE_WATCH);
    gestures.setWorldId(QWebEngineScript::ApplicationWorld);
    gestures.setInjectionPoint(QWebEngineScript::DocumentCreation);
    gestures.setRunsOnSubFrames(false);
    scripts().insert(gestures);

    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { on_new_window(request); });
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
        console::line(std::string("[VORN] Refused a page's request for ") + feature_name(feature) + ".");
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    // A dialog per loaded document.
    connect(this, &QWebEnginePage::loadStarted, this, [this] { dialog_used_ = false; });
    if (main_page_) {
        connect(this, &QWebEnginePage::windowCloseRequested, this, [this] {
            if (window_) {
                window_->close();
            }
        });
    } else {
        connect(this, &QWebEnginePage::renderProcessTerminated, this,
                [this](RenderProcessTerminationStatus status, int) { on_render_process_terminated(status); });
    }
}

void PortalPage::set_window(QWebEngineView* window) {
    if (window_) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    if (window_ && !main_page_) {
        window_->installEventFilter(this);
    }
}

bool PortalPage::eventFilter(QObject* watched, QEvent* event) {
    // The main window closing ends the launcher, whatever dialogs or pop-ups are open. A dialog
    // runs inside one of the engine's own tasks: it is ended first, and the window closes once
    // that task is over (closing it underneath the engine crashes it).
    if (watched == window_ && event->type() == QEvent::Close) {
        const bool dialog_open =
            std::ranges::any_of(open_dialogs_, [](const auto& dialog) { return !dialog.isNull(); });
        if (dialog_open) {
            close_after_dialog_ = true;
            for (const auto& dialog : std::exchange(open_dialogs_, {})) {
                if (dialog) {
                    dialog->close();
                }
            }
            event->ignore();
            return true;
        }
        close_popups();
    }
    return QWebEnginePage::eventFilter(watched, event);
}

void PortalPage::close_popups() {
    for (const auto& popup : std::exchange(popups_, {})) {
        if (popup) {
            popup->close();
        }
    }
}

bool PortalPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    // The engine tells no gesture here, and an external scheme uses up the frame's activation: a
    // link navigation counts as the player's, and before a hand-over the time of the page's last
    // trusted click or key, kept in the launcher's own script world, is asked as well.
    const Navigation navigation{.url = url,
                                .kind = kind_of(type),
                                .main_frame = is_main_frame,
                                .user_gesture = type == NavigationTypeLinkClicked};
    switch (decide_navigation(navigation, rules_->portal)) {
    case Verdict::load:
        return true;
    case Verdict::to_desktop:
        ask(GESTURE_QUERY, [url](PortalPage& page, bool recent) {
            if (recent) {
                page.hand_to_desktop(url);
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

void PortalPage::ask(const QString& question, std::function<void(PortalPage&, bool)> then) {
    runJavaScript(question, QWebEngineScript::ApplicationWorld,
                  [page = QPointer<PortalPage>(this), then = std::move(then)](const QVariant& answer) {
                      if (page) {
                          then(*page, answer.toBool());
                      }
                  });
}

void PortalPage::hand_to_desktop(const QUrl& url) {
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

void PortalPage::on_new_window(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    const auto kind =
        request.destination() == QWebEngineNewWindowRequest::InNewDialog ? NewWindowKind::popup : NewWindowKind::link;
    switch (decide_new_window(url, kind, request.isUserInitiated(), rules_->portal)) {
    case NewWindowVerdict::popup_window:
        open_popup(request);
        return;
    case NewWindowVerdict::main_window: {
        PortalPage* main = main_page_ ? main_page_.data() : this;
        if (main != this) {
            if (main) {
                main->setUrl(url);
            }
            return;
        }
        // A link in the notice opens outside the launcher, even one to the portal.
        ask(notice_link_query(url), [url](PortalPage& page, bool from_notice) {
            if (from_notice) {
                page.hand_to_desktop(url);
            } else {
                page.setUrl(url);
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

void PortalPage::open_popup(QWebEngineNewWindowRequest& request) {
    PortalPage* main = main_page_ ? main_page_.data() : this;
    if (!main || !main->window_) {
        return;
    }
    // A child window of the main one, on the same profile: no page script, no bridge.
    auto* view = new QWebEngineView(main->window_);
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    auto* page = new PortalPage(profile(), rules_, main, view);
    page->set_window(view);
    view->setPage(page);
    const QRect geometry = request.requestedGeometry();
    view->resize(geometry.width() > 0 && geometry.height() > 0 ? geometry.size().boundedTo(QSize(1280, 800))
                                                               : QSize(800, 640));
    view->setWindowTitle(DIALOG_TITLE);
    connect(page, &QWebEnginePage::titleChanged, view,
            [view](const QString& title) { view->setWindowTitle(title.isEmpty() ? DIALOG_TITLE : title); });
    request.openIn(page);
    main->popups_.append(view);
    console::line("[VORN] Opened a pop-up window.");
    view->show();
}

bool PortalPage::may_show_dialog(const QUrl& security_origin) {
    const PortalPage* main = main_page_ ? main_page_.data() : this;
    if (!rules_->portal.contains(security_origin) || dialog_used_ || !main || main->close_after_dialog_) {
        return false;
    }
    dialog_used_ = true;
    return true;
}

bool PortalPage::run_dialog(QWidget* dialog) {
    PortalPage* main = main_page_ ? main_page_.data() : this;
    QPointer<QWidget> guard(dialog);
    if (main) {
        main->open_dialogs_.append(guard);
    }
    // Not modal: a modal dialog would keep the window from closing.
    dialog->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    bool accepted = false;
    if (auto* box = qobject_cast<QDialog*>(dialog)) {
        connect(box, &QDialog::finished, &loop, [&](int result) {
            accepted = result == QDialog::Accepted || result == QMessageBox::Ok;
            loop.quit();
        });
    }
    connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    loop.exec();
    if (guard) {
        guard->deleteLater();
    }
    if (main && std::exchange(main->close_after_dialog_, false)) {
        QTimer::singleShot(0, main->window_, [window = main->window_] {
            if (window) {
                window->close();
            }
        });
    }
    return accepted;
}

void PortalPage::javaScriptAlert(const QUrl& security_origin, const QString& message) {
    if (!may_show_dialog(security_origin)) {
        return;
    }
    run_dialog(new QMessageBox(QMessageBox::Information, DIALOG_TITLE, message.left(2000), QMessageBox::Ok, window_));
}

bool PortalPage::javaScriptConfirm(const QUrl& security_origin, const QString& message) {
    if (!may_show_dialog(security_origin)) {
        return false;
    }
    return run_dialog(new QMessageBox(QMessageBox::Question, DIALOG_TITLE, message.left(2000),
                                      QMessageBox::Ok | QMessageBox::Cancel, window_));
}

bool PortalPage::javaScriptPrompt(const QUrl& security_origin, const QString& message, const QString& default_value,
                                  QString* result) {
    if (!may_show_dialog(security_origin)) {
        return false;
    }
    auto* dialog = new QInputDialog(window_);
    dialog->setWindowTitle(DIALOG_TITLE);
    dialog->setLabelText(message.left(2000));
    dialog->setTextValue(default_value.left(2000));
    QPointer<QInputDialog> guard(dialog);
    const bool accepted = run_dialog(dialog);
    if (accepted && guard && result) {
        *result = guard->textValue();
    }
    return accepted;
}

void PortalPage::on_render_process_terminated(RenderProcessTerminationStatus status) {
    if (status == NormalTerminationStatus) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    while (!crashes_.empty() && now - crashes_.front() > CRASH_WINDOW) {
        crashes_.pop_front();
    }
    crashes_.push_back(now);
    if (std::ssize(crashes_) <= RELOADS_PER_MINUTE) {
        console::line("[VORN] The page stopped unexpectedly; reloading it.");
        QTimer::singleShot(0, this, [this] { triggerAction(QWebEnginePage::Reload); });
        return;
    }
    console::line("[VORN] The page stopped unexpectedly again.");
    console::line("[VORN] It stopped " + std::to_string(crashes_.size()) +
                  " times within a minute; showing the launcher's error page instead of reloading.");
    const QUrl address = url();
    QTimer::singleShot(0, this, [this, address] { setHtml(crash_page_html(address)); });
}

QString crash_page_html(const QUrl& address) {
    const QString target = origin_of(address).empty() ? QString() : address.toString(QUrl::FullyEncoded);
    QString html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Vornhald - Launcher</title>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<style>
body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #1d1409; font-family: "Segoe UI", Arial, sans-serif; color: #241600; }
#vorn-crash { width: 420px; border-radius: 13px; overflow: hidden; border: 2px solid #8b641e;
  background: linear-gradient(145deg, #f9d77b, #d89b27); box-shadow: 0 10px 30px rgba(0, 0, 0, .5); text-align: center; }
#vorn-crash-header { padding: 9px 14px; border-bottom: 1px solid rgba(80, 50, 0, .35); font-size: 12px;
  font-weight: 700; letter-spacing: 1.2px; text-transform: uppercase; color: #493000; }
#vorn-crash p { margin: 18px 22px; font-size: 15px; }
#vorn-crash-reload { display: block; padding: 16px; font-size: 17px; font-weight: 700; color: #241600;
  text-decoration: none; background: linear-gradient(180deg, #ffe49a 0%, #ffc34e 48%, #eaa323 100%); }
</style></head><body>
<div id="vorn-crash"><div id="vorn-crash-header">Vornhald</div>
<p id="vorn-crash-message">The game portal stopped working several times in a row.</p>
@RELOAD@</div></body></html>
)HTML";
    const QString reload = target.isEmpty()
                               ? QString()
                               : R"(<a id="vorn-crash-reload" href=")" + target.toHtmlEscaped() + R"(">Reload</a>)";
    return html.replace("@RELOAD@", reload);
}

} // namespace vorn
