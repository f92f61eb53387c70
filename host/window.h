// The portal window, which only wires its parts together: the profile, the page and its view, the
// bridge, the page-load hook and the window's own strips and pages.
#pragma once

#include "host/api.h"
#include "host/inject.h"
#include "host/offline_page.h"
#include "update/notice.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Hands the notice to the pages, once: from now on the page-load hook injects the page script
    // with it into every page, and those that loaded before get their injection now; the offline
    // page shows it too.
    void hand_notice_to_pages(std::optional<Notice> update_data);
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

} // namespace vorn
