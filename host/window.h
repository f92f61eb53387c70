// The portal window: a persistent browser profile, the bridge, the page hook and the run loop.
#pragma once

#include "host/api.h"
#include "host/inject.h"
#include "host/offline_page.h"
#include "update/notice.h"
#include "update/swf_sync.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QIcon;
class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace vorn {

struct WindowSettings {
    std::string first_address;    // the portal's home page
    std::string default_base_uri; // for a launch_client call without one
    DesktopOpener opener;
    // The portal's origins (addresses on them will do): only their pages may start the game.
    std::vector<std::string> portal_origins{};
    // The update site's address, whence the notice overlay's pictures come.
    std::string update_site{};
    // How long after a page's load the page script is sent to it.
    std::chrono::milliseconds injection_delay{2000};
    // Where the browser profile lives; empty means the per-user application-data place.
    std::filesystem::path storage_dir{};
    std::filesystem::path cache_dir{};
    // The local server that a second launcher asks to raise the window; empty for none.
    std::string raise_server_name{};
    // When a top-level load counts as failed for want of an answer, and how often the offline
    // page tries again.
    OfflineTimes offline{};
};

// "Qt WebEngine 6.4.2 (Chromium 102.0.5005.177)"; callable before any window exists.
std::string browser_version();

// The launcher's icon in every size it is drawn in.
QIcon window_icon();

// Prepares the process for the browser engine; call before anything else starts threads. No
// engine setting comes from the environment, but for accessibility and the GPU thread.
void prepare_browser_process();

// Whether prepare_browser_process turned the engine's sandbox off (only as root, where Chromium
// will not start with it).
bool browser_sandbox_off();

class PortalView;
class WindowPlacement;

// The window with its profile, page, channel and bridge, ready to open. Needs a QApplication.
class PortalWindow {
public:
    PortalWindow(const WindowSettings& settings, std::optional<Notice> update_data);
    // Without the page-load hook yet: the notice may still be on its way.
    explicit PortalWindow(const WindowSettings& settings);
    ~PortalWindow();
    PortalWindow(const PortalWindow&) = delete;
    PortalWindow& operator=(const PortalWindow&) = delete;

    QWebEngineView* view() const;
    QWebEnginePage* page() const { return page_.get(); }
    // The record that the page-load hook hands to every page; once. Pages that loaded before it
    // get their injection now.
    void hold_notice(std::optional<Notice> update_data);
    // Loads the first address without showing anything of it: the window stays hidden and silent.
    void load();
    // Loads the first address unless load() did, and shows the window.
    void open();

private:
    std::string first_address_;
    bool loading_ = false;
    std::shared_ptr<NoticeRecord> record_;
    // Destroyed in the reverse order: bridge and channel, then the view (its pop-ups with it), the
    // page, and the profile last; only then does everything, cookies above all, reach the disk.
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebEnginePage> page_;
    std::unique_ptr<PortalView> view_;
    std::unique_ptr<QWebChannel> channel_;
    std::unique_ptr<Api> api_;
    WindowPlacement* placement_ = nullptr; // owned by the view
    OfflinePage* offline_ = nullptr;       // owned by the page
};

// Opens the window and runs it until it is closed by the user, through the bridge, or by a stop
// request. Returns the run loop's exit status; throws when the window cannot be created.
int run_window(const WindowSettings& settings, const std::optional<Notice>& update_data);

// The update stages: they tell `watch` about a download and give the notice record back. They
// run on a thread of their own, and end early when `watch.stop_requested()` turns true.
using UpdateStages = std::function<std::optional<Notice>(const DownloadWatch& watch)>;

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
