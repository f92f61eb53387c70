#include "host/window.h"

#include "platform/console.h"
#include "platform/platform.h"
#include "host/inject.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <memory>
#include <stdexcept>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vorn {
namespace {

constexpr const char* PROFILE_NAME = "portal";
constexpr const char* BRIDGE_OBJECT = "api"; // channel.objects.api below

// Runs in the isolated world before any page script: wraps the channel's object into a frozen
// object with exactly the two operations, each returning a promise.
constexpr const char* BRIDGE_SETUP = R"JS(
(function () {
    "use strict";
    if (typeof qt === "undefined" || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
        var api = channel.objects.api;
        window.vornHost = Object.freeze({
            launch_client: function (token, baseUri) {
                return new Promise(function (resolve) {
                    api.launch_client(String(token == null ? "" : token), String(baseUri == null ? "" : baseUri), resolve);
                });
            },
            close_window: function () {
                return new Promise(function (resolve) { api.close_window(resolve); });
            }
        });
    });
})();
)JS";

// Called from the stop-request thread: only posts the quit to the main thread's loop.
void request_stop() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

QWebEngineScript script(const QString& name, const QString& source) {
    QWebEngineScript result;
    result.setName(name);
    result.setSourceCode(source);
    result.setWorldId(QWebEngineScript::ApplicationWorld);
    result.setInjectionPoint(QWebEngineScript::DocumentCreation);
    result.setRunsOnSubFrames(false);
    return result;
}

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return QString::fromUtf8(file.readAll());
}

std::string without_flags(std::string flags, std::initializer_list<std::string_view> unwanted) {
    std::string kept;
    std::size_t at = 0;
    while (at < flags.size()) {
        const auto end = std::min(flags.find(' ', at), flags.size());
        const std::string_view flag(flags.data() + at, end - at);
        bool drop = false;
        for (auto name : unwanted) {
            drop = drop || flag.starts_with(name);
        }
        if (!flag.empty() && !drop) {
            kept.append(kept.empty() ? "" : " ").append(flag);
        }
        at = end + 1;
    }
    return kept;
}

// The given folder, or the "profile" folder in the platform's per-user place for `base`.
std::filesystem::path profile_place(const std::filesystem::path& given, QStandardPaths::StandardLocation base) {
    if (!given.empty()) {
        return given;
    }
    return std::filesystem::path(QStandardPaths::writableLocation(base).toStdWString()) / "profile";
}

void set_environment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void unset_environment(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

} // namespace

// A view without the "Inspect" entry, and that reloads a page whose renderer died.
class PortalView final : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        for (auto action : {QWebEnginePage::InspectElement, QWebEnginePage::ViewSource}) {
            menu->removeAction(page()->action(action));
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
};

std::string browser_version() {
    return std::string("Qt WebEngine ") + qWebEngineVersion() + " (Chromium " + qWebEngineChromiumVersion() + ")";
}

void prepare_browser_process() {
    platform::keep_heap_small();
    // No developer tools, whatever the environment asks for.
    unset_environment("QTWEBENGINE_REMOTE_DEBUGGING");
    const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string flags = without_flags(
        given ? given : "", {"--remote-debugging", "--auto-open-devtools", "--no-sandbox", "--single-process"});
#if !defined(_WIN32)
    // Chromium will not start as root with its sandbox; only then is it turned off.
    if (geteuid() == 0) {
        set_environment("QTWEBENGINE_DISABLE_SANDBOX", "1");
    } else {
        unset_environment("QTWEBENGINE_DISABLE_SANDBOX");
    }
#else
    unset_environment("QTWEBENGINE_DISABLE_SANDBOX");
#endif
    if (flags.empty()) {
        unset_environment("QTWEBENGINE_CHROMIUM_FLAGS");
    } else {
        set_environment("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName("vornhald-launcher");
    QCoreApplication::setOrganizationName("");
}

PortalWindow::PortalWindow(const WindowSettings& settings, std::optional<Notice> update_data)
    : first_address_(settings.first_address) {
    const auto storage = profile_place(settings.storage_dir, QStandardPaths::AppLocalDataLocation);
    const auto cache = profile_place(settings.cache_dir, QStandardPaths::CacheLocation);
    // A named profile on disk: Qt's default one keeps nothing. Session cookies are kept too, so
    // a portal login survives a restart.
    profile_ = std::make_unique<QWebEngineProfile>(PROFILE_NAME);
    profile_->setPersistentStoragePath(QString::fromStdWString(storage.wstring()));
    profile_->setCachePath(QString::fromStdWString(cache.wstring()));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);

    page_ = std::make_unique<QWebEnginePage>(profile_.get());
    view_ = std::make_unique<PortalView>();
    channel_ = std::make_unique<QWebChannel>();
    api_ = std::make_unique<Api>(view_.get(), settings.default_base_uri, settings.opener);
    channel_->registerObject(BRIDGE_OBJECT, api_.get());
    page_->setWebChannel(channel_.get(), QWebEngineScript::ApplicationWorld);
    page_->scripts().insert(script("vorn-webchannel", read_resource(":/qtwebchannel/qwebchannel.js")));
    page_->scripts().insert(script("vorn-bridge", BRIDGE_SETUP));

    QObject::connect(page_.get(), &QWebEnginePage::renderProcessTerminated, page_.get(),
                     [page = page_.get()](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                         if (status == QWebEnginePage::NormalTerminationStatus) {
                             return;
                         }
                         console::line("[VORN] The page stopped unexpectedly; reloading it.");
                         QTimer::singleShot(0, page, [page] { page->triggerAction(QWebEnginePage::Reload); });
                     });

    view_->setPage(page_.get());
    view_->setWindowTitle("Vornhald - Launcher");
    view_->resize(1280, 800);
    register_page_hook(view_.get(), std::move(update_data));
}

PortalWindow::~PortalWindow() = default;

QWebEngineView* PortalWindow::view() const {
    return view_.get();
}

void PortalWindow::open() {
    view_->setUrl(QUrl(QString::fromStdString(first_address_)));
    view_->show();
}

int run_window(const WindowSettings& settings, const std::optional<Notice>& update_data) {
    // Qt reads its own options from the command line; the launcher takes none, so it gets none.
    static int argc = 1;
    static char name[] = "vorn-launcher";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    PortalWindow window(settings, update_data);
    platform::watch_stop_requests(request_stop);
    window.open();
    return app.exec();
}

} // namespace vorn
