#include "host/stage_runner.h"

#include "host/app_identity.h"
#include "host/raise_server.h"
#include "host/start_application.h"
#include "platform/platform.h"

#include <QApplication>
#include <QMetaObject>
#include <QWebEngineView>

#include <memory>
#include <thread>

namespace vorn {
namespace {

// Called from the stop-request thread: only posts the quit to the main thread's loop.
void quit_application() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

} // namespace

int run_window(const WindowSettings& settings, const std::optional<Notice>& update_data) {
    NoQtOptions qt_options;
    GuardedApplication app(qt_options.argc, qt_options.argv);
    set_application_identity();
    PortalWindow window(settings, update_data);
    platform::watch_stop_requests(quit_application);
    RaiseServer raise_server(settings.raise_server_name, window.view());
    window.open();
    return app.exec();
}

std::optional<int> run_window_during(const WindowSettings& settings, const UpdateStages& stages) {
    return StageRunner(settings, stages).run();
}

StageRunner::StageRunner(const WindowSettings& settings, UpdateStages stages)
    : settings_(settings), stages_(std::move(stages)) {}

StageRunner::StopTarget& StageRunner::stop_target() {
    static StopTarget target;
    return target;
}

void StageRunner::on_stop_request() {
    StopTarget& target = stop_target();
    std::lock_guard lock(target.mutex);
    if (target.runner != nullptr) {
        target.runner->request_stop();
    }
}

void StageRunner::request_stop() {
    if (stages_running_) {
        stop_asked_ = true;
    } else {
        quit_application();
    }
}

std::optional<int> StageRunner::run() {
    stages_running_ = true;
    struct StopTargetSet {
        explicit StopTargetSet(StageRunner* runner) {
            std::lock_guard lock(stop_target().mutex);
            stop_target().runner = runner;
        }
        ~StopTargetSet() {
            std::lock_guard lock(stop_target().mutex);
            stop_target().runner = nullptr;
        }
        StopTargetSet(const StopTargetSet&) = delete;
        StopTargetSet& operator=(const StopTargetSet&) = delete;
    } stop_target_set(this);
    platform::watch_stop_requests(on_stop_request);
    // The stages go first: the application and the engine take the main thread a while.
    std::thread worker([this] {
        const DownloadWatch watch = download_.watch();
        try {
            update_data_ = stages_(watch);
        } catch (...) {
            // The stages report their own failures; the window opens regardless.
        }
        main_thread_.post([this] { on_stages_done(); });
    });
    struct Join {
        std::thread& thread;
        ~Join() { thread.join(); }
    } join{worker};

    StartApplication app(qt_options_.argc, qt_options_.argv);
    app_ = &app;
    set_application_identity();
    // Until the portal window opens, the only window may be the download window, whose close
    // ends the run only once the stages have cleaned up.
    QApplication::setQuitOnLastWindowClosed(false);
    RaiseServer raise_server(settings_.raise_server_name, nullptr);
    raise_server_ = &raise_server;
    download_.raise_through(raise_server);

    // A download that started already gets its window now, before the engine takes the main
    // thread for a while.
    main_thread_.start(&app);
    QCoreApplication::processEvents();
    // A window that cannot be made fails the run only where it would have without the early
    // start: after the stages.
    std::unique_ptr<PortalWindow> window;
    try {
        window = std::make_unique<PortalWindow>(settings_);
        window_ = window.get();
        // The portal's first page comes while the stages go on. Its request carries only what the
        // profile holds; nothing of the stages, which are not done.
        if (stages_running_ && !stop_asked_) {
            window->load();
        }
    } catch (...) {
        window_error_ = std::current_exception();
    }
    window_made_ = true;
    if (!stages_running_) {
        QMetaObject::invokeMethod(
            &app, [this] { open_window(); }, Qt::QueuedConnection);
    }
    const int status = app.exec();
    if (window_error_) {
        std::rethrow_exception(window_error_);
    }
    if (!opened_) {
        return std::nullopt;
    }
    return status;
}

void StageRunner::on_stages_done() {
    stages_running_ = false;
    if (window_made_) {
        open_window();
    }
}

void StageRunner::open_window() {
    download_.hand_over();
    if (stop_asked_ || window_error_) {
        app_->release_lines(false);
        QCoreApplication::exit(0);
        return;
    }
    app_->release_lines(true);
    opened_ = true;
    // A window that cannot be shown fails the run, as one that cannot be made does.
    try {
        window_->hand_notice_to_pages(std::move(update_data_));
        raise_server_->set_window(window_->view());
        window_->open();
    } catch (...) {
        window_error_ = std::current_exception();
        QCoreApplication::exit(1);
        return;
    }
    QApplication::setQuitOnLastWindowClosed(true);
}

} // namespace vorn
