#include "host/window.h"

#include "host/download_window.h"
#include "host/engine_log.h"
#include "host/foreign_page_strip.h"
#include "host/guarded_application.h"
#include "host/inject.h"
#include "host/instance.h"
#include "host/load_bar.h"
#include "host/portal_page.h"
#include "host/portal_view.h"
#include "host/window_place.h"
#include "platform/boundary.h"
#include "platform/console.h"
#include "platform/platform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrentRun>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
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
        // launch_client returns a request number at once; its answer comes later by a signal, which
        // may even arrive before that number does.
        var waiting = new Map(), early = new Map();
        api.launch_answered.connect(function (request, answer) {
            var resolve = waiting.get(request);
            if (resolve) {
                waiting.delete(request);
                resolve(answer);
            } else {
                early.set(request, answer);
            }
        });
        window.vornHost = Object.freeze({
            launch_client: function (token, baseUri) {
                return new Promise(function (resolve) {
                    api.launch_client(String(token == null ? "" : token), String(baseUri == null ? "" : baseUri),
                        function (request) {
                            if (early.has(request)) {
                                resolve(early.get(request));
                                early.delete(request);
                            } else {
                                waiting.set(request, resolve);
                            }
                        });
                });
            },
            close_window: function () {
                return new Promise(function (resolve) { api.close_window(resolve); });
            }
        });
    });
})();
)JS";

// Runs in the isolated world as each document starts: notes every inline script that the page's
// content policy keeps from running, so that the page script does not take its text for the
// portal's (a visitor's post may hold a script block). Only the engine's own reports count.
constexpr const char* REFUSED_SCRIPTS_WATCH = R"JS(
(function () {
    "use strict";
    var refused = new WeakSet();
    Object.defineProperty(document, Symbol.for("vorn.refused-scripts"), { value: refused });
    document.addEventListener("securitypolicyviolation", function (event) {
        var target = event.target;
        if (event.isTrusted && target instanceof HTMLScriptElement) refused.add(target);
    }, true);
})();
)JS";

// The engine's variables that touch security, the network or what the engine loads, removed
// before it reads them. Left to the environment: QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY and
// QTWEBENGINE_DISABLE_GPU_THREAD, which change neither.
constexpr std::array REMOVED_ENGINE_VARIABLES{"QTWEBENGINE_CHROMIUM_FLAGS",   "QTWEBENGINE_DISABLE_SANDBOX",
                                              "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINEPROCESS_PATH",
                                              "QTWEBENGINE_RESOURCES_PATH",   "QTWEBENGINE_LOCALES_PATH",
                                              "QTWEBENGINE_DICTIONARIES_PATH"};

bool sandbox_off = false;

// Called from the stop-request thread: only posts the quit to the main thread's loop.
void request_stop() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

// Qt's messages carry outside input too (the engine reports pages' console output through them),
// so they reach the standard error as every console line does: text, never controls.
// A message of several lines keeps them, the later ones indented, so that none can pass for a line
// of the launcher's own.
void show_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QStringList lines = qFormatLogMessage(type, context, message).split(u'\n');
    qsizetype last = lines.size();
    while (last > 1 && lines[last - 1].trimmed().isEmpty()) {
        --last;
    }
    for (qsizetype i = 0; i < last; ++i) {
        console::error_line((i == 0 ? QString() : QStringLiteral("  ")).append(lines[i]).toStdString());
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

// Qt's shader cache would go into the cache folder of every Qt program, where nothing tells the
// launcher's files from theirs: it is off (the window's few shaders are made at each start).
// Mesa's goes into the launcher's own cache folder, which a purge removes, unless the user has
// put it somewhere. Before the engine and its GPU process start, which inherit it.
void keep_shader_caches_in_own_folder() {
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    if (std::getenv("MESA_SHADER_CACHE_DIR") == nullptr && std::getenv("MESA_GLSL_CACHE_DIR") == nullptr) {
        // Mesa makes only the last folder of the path, and says so on the error stream when it cannot.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!cache.isEmpty() && QDir().mkpath(cache)) {
            set_environment("MESA_SHADER_CACHE_DIR", cache.toStdString());
        }
    }
}

} // namespace

// The PNGs made from the SVG in assets/icons.
QIcon window_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/vorn/icons/vornhald-launcher-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

bool browser_sandbox_off() {
    return sandbox_off;
}

std::string browser_version() {
    return std::string("Qt WebEngine ") + qWebEngineVersion() + " (Chromium " + qWebEngineChromiumVersion() + ")";
}

void prepare_browser_process() {
    platform::keep_heap_small();
    qInstallMessageHandler(show_message);
    quiet_engine_log();
    // The program takes no configuration: engine flags from the environment could turn off web
    // security or the sandbox, reroute names and proxies, open developer tools or swap the
    // engine's helper program.
    for (const char* name : REMOVED_ENGINE_VARIABLES) {
        unset_environment(name);
    }
#if !defined(_WIN32)
    // Chromium will not start as root with its sandbox; only then is it turned off.
    sandbox_off = geteuid() == 0;
    if (sandbox_off) {
        set_environment("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    std::string engine_flags = engine_log_flags();
    // The offscreen platform (tests, a machine with no display) has no GPU to offer; asking for
    // none keeps the engine from trying.
    const char* platform_name = std::getenv("QT_QPA_PLATFORM");
    if (platform_name != nullptr && std::string_view(platform_name).starts_with("offscreen")) {
        engine_flags.append(engine_flags.empty() ? "" : " ").append("--disable-gpu");
    }
    if (!engine_flags.empty()) {
        set_environment("QTWEBENGINE_CHROMIUM_FLAGS", engine_flags);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName("vornhald-launcher");
    QCoreApplication::setOrganizationName("");
    keep_shader_caches_in_own_folder();
}

PortalWindow::PortalWindow(const WindowSettings& settings, std::optional<Notice> update_data) : PortalWindow(settings) {
    hold_notice(std::move(update_data));
}

PortalWindow::PortalWindow(const WindowSettings& settings) : first_address_(settings.first_address) {
    const auto storage = profile_place(settings.storage_dir, QStandardPaths::AppLocalDataLocation);
    const auto cache = profile_place(settings.cache_dir, QStandardPaths::CacheLocation);
    // The engine takes the system's proxy settings only when told so, and before its profile exists.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // A named profile on disk: Qt's default one keeps nothing. Session cookies are kept too, so
    // a portal login survives a restart.
    profile_ = std::make_unique<QWebEngineProfile>(PROFILE_NAME);
    profile_->setPersistentStoragePath(QString::fromStdWString(storage.wstring()));
    profile_->setCachePath(QString::fromStdWString(cache.wstring()));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    PortalPage::refuse_downloads(profile_.get());

    auto rules = std::make_shared<const PageRules>(PortalOrigins(settings.portal_origins), settings.opener,
                                                   QUrl(QString::fromStdString(first_address_)));
    auto page = std::make_unique<PortalPage>(profile_.get(), rules);
    view_ = std::make_unique<PortalView>(settings.opener);
    page->set_window(view_.get());
    page_ = std::move(page);
    channel_ = std::make_unique<QWebChannel>();
    api_ = std::make_unique<Api>(view_.get(), settings.default_base_uri, settings.opener, rules->portal);
    channel_->registerObject(BRIDGE_OBJECT, api_.get());
    page_->setWebChannel(channel_.get(), QWebEngineScript::ApplicationWorld);
    page_->scripts().insert(script("vorn-webchannel", read_resource(":/qtwebchannel/qwebchannel.js")));
    page_->scripts().insert(script("vorn-bridge", BRIDGE_SETUP));
    page_->scripts().insert(script("vorn-refused-scripts", REFUSED_SCRIPTS_WATCH));

    view_->setPage(page_.get());
    view_->setWindowTitle(ForeignPageStrip::TITLE);
    auto* strip = new ForeignPageStrip(view_.get(), rules->portal, QUrl(QString::fromStdString(first_address_)));
    QObject::connect(page_.get(), &QWebEnginePage::urlChanged, strip,
                     guard("the foreign page's strip", [strip](const QUrl& url) { strip->show_for(url); }));
    view_->resize(WANTED_PAGE_AREA);
    // Kept beside the profile, where the instance lock lives.
    placement_ = new WindowPlacement(view_.get(), storage / "window.json");
    new LoadBar(view_.get());
    // Its notice comes with hold_notice; a page that loads before waits for it.
    offline_ = new OfflinePage(
        page_.get(), std::nullopt, settings.offline,
        [rules](const QUrl& address) { return rules->portal.contains(address); },
        QUrl(QString::fromStdString(first_address_)));
    record_ = std::make_shared<NoticeRecord>();
    register_page_hook(view_.get(), {settings.portal_origins, settings.update_site, settings.injection_delay}, record_);
}

void PortalWindow::hold_notice(std::optional<Notice> update_data) {
    const bool redraw = update_data && offline_->shown();
    offline_->set_notice(update_data);
    record_->complete_with(std::move(update_data));
    // An offline page shown while the stages ran has no notice yet: the next try, now instead of
    // at its retry time, brings it (or the portal).
    if (redraw) {
        offline_->retry();
    }
}

PortalWindow::~PortalWindow() = default;

QWebEngineView* PortalWindow::view() const {
    return view_.get();
}

void PortalWindow::load() {
    if (loading_) {
        return;
    }
    loading_ = true;
    // An ad's sound would be the portal heard before it is shown.
    page_->setAudioMuted(!view_->isVisible());
    view_->setUrl(QUrl(QString::fromStdString(first_address_)));
}

void PortalWindow::open() {
    load();
    placement_->show();
    page_->setAudioMuted(false);
}

namespace {

// Qt reads its own options from the command line; the launcher takes none, so it gets none.
int app_argc = 1;
char app_name[] = "vorn-launcher";
char* app_argv[] = {app_name, nullptr};

void set_up_application() {
    QApplication::setWindowIcon(window_icon());
    // Lets the desktop match the window to the installed launcher entry.
    QGuiApplication::setDesktopFileName("vornhald-launcher");
}

// The application of a start that runs the stages beside the engine. Until they are done, what
// the main thread writes while it handles an event (the pages' loads, failures and refusals) is
// held, and follows the stages' lines; so do the pages' injections (see NoticeRecord). Two kinds
// of event are let through: the stages' own hand-overs to this thread, posted to the application
// itself, and a second start's request to the raise server, which answers while a download runs.
class StartApplication final : public GuardedApplication {
public:
    StartApplication() : GuardedApplication(app_argc, app_argv) {}

    // Main thread: ends the hold, and writes what was held unless the run ends here.
    void release_lines(bool write) {
        holding_ = false;
        std::string held = std::move(held_);
        held_.clear();
        if (write) {
            console::replay(held);
            if (left_out_ > 0) {
                console::line("[VORN] " + std::to_string(left_out_) +
                              " more lines of the portal window, written while the update stages ran, left out.");
            }
        }
        left_out_ = 0;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!holding_ || receiver == this || QThread::currentThread() != thread() || for_raise_server(receiver)) {
            return GuardedApplication::notify(receiver, event);
        }
        const bool result = [&] {
            const console::Recording recording(held_);
            return GuardedApplication::notify(receiver, event);
        }();
        keep_within_bound();
        return result;
    }

    // A page that reloads itself all through a long download must not fill the memory: the first
    // lines are kept, the rest counted.
    static constexpr std::size_t MAX_HELD_BYTES = 256 * 1024;

private:
    void keep_within_bound() {
        if (held_.size() <= MAX_HELD_BYTES) {
            return;
        }
        const std::size_t cut = held_.rfind('\n', MAX_HELD_BYTES - 1) + 1; // 0 when no whole line fits
        left_out_ +=
            static_cast<std::size_t>(std::count(held_.begin() + static_cast<std::ptrdiff_t>(cut), held_.end(), '\n'));
        held_.resize(cut);
    }

    static bool for_raise_server(const QObject* object) {
        for (; object != nullptr; object = object->parent()) {
            if (qobject_cast<const QLocalServer*>(object) || qobject_cast<const QLocalSocket*>(object)) {
                return true;
            }
        }
        return false;
    }

    bool holding_ = true;
    std::string held_;         // main thread only
    std::size_t left_out_ = 0; // lines past the bound
};

// While the stages run, a stop request stops them; once the window is open it ends the loop.
std::atomic<bool> stages_running{false};
std::atomic<bool> stop_asked{false};

void request_stop_during_stages() {
    if (stages_running) {
        stop_asked = true;
    } else {
        request_stop();
    }
}

// Work that the stages' thread hands to the main thread. The stages start before the application
// object exists (making it takes a while); what they hand over until then waits here.
class MainThreadQueue {
public:
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (context_ == nullptr) {
            waiting_.push_back(std::move(work));
            return;
        }
        QMetaObject::invokeMethod(context_, guard("the start", std::move(work)), Qt::QueuedConnection);
    }
    // From the main thread, once `context` (living there) exists.
    void start(QObject* context) {
        std::lock_guard lock(mutex_);
        context_ = context;
        for (auto& work : waiting_) {
            QMetaObject::invokeMethod(context_, guard("the start", std::move(work)), Qt::QueuedConnection);
        }
        waiting_.clear();
    }

private:
    std::mutex mutex_;
    QObject* context_ = nullptr;
    std::vector<std::function<void()>> waiting_;
};

// Lets the download window follow the download from the stages' thread: the window itself is
// only touched on the main thread, and at most ten times a second.
class DownloadShown {
public:
    DownloadShown(MainThreadQueue& main_thread, std::atomic<bool>& stop) : main_thread_(main_thread), stop_(stop) {}

    DownloadWatch watch() {
        return {.started = [this] { main_thread_.post([this] { show(); }); },
                .progress = [this](std::uint64_t received,
                                   std::optional<std::uint64_t> size) { progress(received, size, false); },
                .finished = [this] { progress(received_, size_, true); },
                .stop_requested = [this] { return stop_.load(); }};
    }

    // Main thread: from now on a second start raises the download window while it is shown.
    void raise_through(RaiseServer& raise_server) { raise_server_ = &raise_server; }

    // Main thread: the portal window takes over.
    void hand_over() {
        if (window_) {
            window_->hand_over();
        }
    }

private:
    void show() {
        window_ = new DownloadWindow([this] { stop_ = true; });
        window_->setAttribute(Qt::WA_DeleteOnClose);
        if (raise_server_ != nullptr) {
            raise_server_->set_window(window_);
        }
        window_->show();
    }

    void progress(std::uint64_t received, std::optional<std::uint64_t> size, bool last) {
        received_ = received;
        size_ = size;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - posted_ < std::chrono::milliseconds(100)) {
            return;
        }
        posted_ = now;
        main_thread_.post([this, received, size] {
            if (window_) {
                window_->show_progress(received, size);
            }
        });
    }

    MainThreadQueue& main_thread_;
    std::atomic<bool>& stop_;
    RaiseServer* raise_server_ = nullptr; // main thread only
    QPointer<DownloadWindow> window_;     // main thread only
    // The stages' thread only:
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> size_;
    std::chrono::steady_clock::time_point posted_{};
};

} // namespace

int run_window(const WindowSettings& settings, const std::optional<Notice>& update_data) {
    GuardedApplication app(app_argc, app_argv);
    set_up_application();
    PortalWindow window(settings, update_data);
    platform::watch_stop_requests(request_stop);
    RaiseServer raise_server(settings.raise_server_name, window.view());
    window.open();
    return app.exec();
}

std::optional<int> run_window_during(const WindowSettings& settings, const UpdateStages& stages) {
    stages_running = true;
    platform::watch_stop_requests(request_stop_during_stages);
    MainThreadQueue main_thread;
    DownloadShown download(main_thread, stop_asked);
    std::optional<Notice> update_data;
    std::function<void()> stages_done; // main thread
    // The stages go first: the application and the engine take the main thread a while.
    std::thread worker([&] {
        const DownloadWatch watch = download.watch();
        try {
            update_data = stages(watch);
        } catch (...) {
            // The stages report their own failures; the window opens regardless.
        }
        main_thread.post([&] { stages_done(); });
    });
    struct Join {
        std::thread& thread;
        ~Join() { thread.join(); }
    } join{worker};

    StartApplication app;
    set_up_application();
    // Until the portal window opens, the only window may be the download window, whose close
    // ends the run only once the stages have cleaned up.
    QApplication::setQuitOnLastWindowClosed(false);
    RaiseServer raise_server(settings.raise_server_name, nullptr);
    download.raise_through(raise_server);

    std::unique_ptr<PortalWindow> window;
    std::exception_ptr window_error;
    bool window_made = false;
    bool opened = false;
    auto open_window = [&] {
        download.hand_over();
        if (stop_asked || window_error) {
            app.release_lines(false);
            QCoreApplication::exit(0);
            return;
        }
        app.release_lines(true);
        opened = true;
        // A window that cannot be shown fails the run, as one that cannot be made does.
        try {
            window->hold_notice(std::move(update_data));
            raise_server.set_window(window->view());
            window->open();
        } catch (...) {
            window_error = std::current_exception();
            QCoreApplication::exit(1);
            return;
        }
        QApplication::setQuitOnLastWindowClosed(true);
    };
    stages_done = [&] {
        stages_running = false;
        if (window_made) {
            open_window();
        }
    };
    // A download that started already gets its window now, before the engine takes the main
    // thread for a while.
    main_thread.start(&app);
    QCoreApplication::processEvents();
    // A window that cannot be made fails the run only where it would have without the early
    // start: after the stages.
    try {
        window = std::make_unique<PortalWindow>(settings);
        // The portal's first page comes while the stages go on. Its request carries only what the
        // profile holds; nothing of the stages, which are not done.
        if (stages_running && !stop_asked) {
            window->load();
        }
    } catch (...) {
        window_error = std::current_exception();
    }
    window_made = true;
    if (!stages_running) {
        QMetaObject::invokeMethod(&app, open_window, Qt::QueuedConnection);
    }
    const int status = app.exec();
    if (window_error) {
        std::rethrow_exception(window_error);
    }
    if (!opened) {
        return std::nullopt;
    }
    return status;
}

} // namespace vorn
