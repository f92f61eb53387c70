// The start: the update stages run on a thread of their own while the engine starts and the
// portal's first page loads, hidden; then the portal window opens with the notice.
#pragma once

#include "host/download_window_relay.h"
#include "host/guarded_application.h"
#include "host/main_thread_queue.h"
#include "host/window.h"
#include "update/notice.h"
#include "update/swf_sync.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace vorn {

class RaiseServer;
class StartApplication;

// The update stages: they tell `watch` about a download and give the notice record back. They
// run on a thread of their own, and end early when `watch.stop_requested()` turns true.
using UpdateStages = std::function<std::optional<Notice>(const DownloadWatch& watch)>;

// One start of the window with the stages beside it. The stages' thread and the stop-request
// thread only hand work to the main thread; everything else happens there.
class StageRunner {
public:
    StageRunner(const WindowSettings& settings, UpdateStages stages);
    StageRunner(const StageRunner&) = delete;
    StageRunner& operator=(const StageRunner&) = delete;

    // Once per runner: see run_window_during.
    std::optional<int> run();

private:
    // The stop-request thread: while the stages run a stop stops them; once the window is open it
    // ends the run loop.
    void request_stop();
    // Main thread, in this order: the stages are done, and (once the window is made) it opens.
    void on_stages_done();
    void open_window();

    // The run under way, for the stop requests: the platform delivers them through a plain
    // function from a thread of its own, installed once for the whole process.
    struct StopTarget {
        std::mutex mutex;
        StageRunner* runner = nullptr;
    };
    static StopTarget& stop_target();
    static void on_stop_request();

    const WindowSettings& settings_;
    UpdateStages stages_;
    NoQtOptions qt_options_;
    std::atomic<bool> stages_running_{false};
    std::atomic<bool> stop_asked_{false};
    MainThreadQueue main_thread_;
    DownloadWindowRelay download_{main_thread_, stop_asked_};
    std::optional<Notice> update_data_; // the stages' thread, then the main thread once they are done
    // Main thread only; what they point to lives in run().
    StartApplication* app_ = nullptr;
    RaiseServer* raise_server_ = nullptr;
    PortalWindow* window_ = nullptr;
    std::exception_ptr window_error_;
    bool window_made_ = false;
    bool opened_ = false;
};

// Opens the window and runs it until it is closed by the user, through the bridge, or by a stop
// request. Returns the run loop's exit status; throws when the window cannot be created.
int run_window(const WindowSettings& settings, const std::optional<Notice>& update_data);

// The same window, with the engine started while `stages` run: the application, the profile
// and the hidden window are made first, and the portal's first page loads, hidden, while the
// stages go on. A download window shows a download of the client file; the portal window opens
// with the notice once the stages are done, and only then do the pages get the page script. The
// page events' console lines wait until then too, so that they follow the stages' lines. Closing
// the download window, or a stop request during the stages, stops them and ends the run without
// a portal window: then the result is empty. Needs a display that answered
// (platform::find_display).
std::optional<int> run_window_during(const WindowSettings& settings, const UpdateStages& stages);

} // namespace vorn
