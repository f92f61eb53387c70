// Puts the page script, with the notice when there is one, into every page the window loads.
#pragma once

#include "update/notice.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEngineView;

namespace vorn {

// The notice as a JSON object literal: keys title then content, ASCII only.
std::string notice_json(const Notice& notice);

// What the host tells the page script, and when it sends it.
struct PageScriptSettings {
    // Only pages of these origins (addresses on them will do) get the panel and the overlay.
    std::vector<std::string> portal_origins{};
    // The update site's address: the overlay's pictures come from there.
    std::string update_site{};
    // How long after a page's load the script is sent.
    std::chrono::milliseconds delay{2000};
};

// The text run in the page: one function expression called at once, which declares the settings
// (as __vornSettings__, a variable of that function: it lives in the launcher's own script world
// and no page script can reach it), sets window.__vornNewsData__ (when there is a notice) and then
// runs the page script.
std::string page_script(const PageScriptSettings& settings, const std::optional<Notice>& update_data);

// The notice record as the page hook gets it. The first pages may load while the notice is still
// on its way: their injections wait until it is complete. Main thread only.
class NoticeRecord {
public:
    // Still on its way.
    NoticeRecord() = default;
    // Complete already.
    explicit NoticeRecord(std::optional<Notice> update_data);
    NoticeRecord(const NoticeRecord&) = delete;
    NoticeRecord& operator=(const NoticeRecord&) = delete;

    // Once: the record every page gets; the injections that waited for it run now.
    void complete_with(std::optional<Notice> update_data);
    // Runs `work` with the record at once when it is complete, else when it becomes so. (No Qt
    // here: the fuzz targets build this header without it; `work` checks its own window.)
    void when_complete(std::function<void(const std::optional<Notice>&)> work);
    // At most this many wait; a new one beyond them replaces the oldest.
    static constexpr std::size_t MAX_WAITING = 16;

private:
    bool complete_ = false;
    std::optional<Notice> update_data_;
    std::vector<std::function<void(const std::optional<Notice>&)>> waiting_;
};

// The page-load hook: logs the load and injects the settings' delay later, without blocking the
// window.
void on_loaded(QWebEngineView* window, const PageScriptSettings& settings, const std::optional<Notice>& update_data);
// The same for a record that may not be complete yet: the injection comes the delay after the
// load, or as soon as the record is complete if that is later.
void on_loaded(QWebEngineView* window, const PageScriptSettings& settings, const std::shared_ptr<NoticeRecord>& record);

// Sends the page script to whatever page the window shows now.
void inject_script(QWebEngineView* window, const PageScriptSettings& settings,
                   const std::optional<Notice>& update_data);

// Calls on_loaded after every finished load that brought a new document, failed loads included
// (a portal's own error page is still a page); the injection goes into that document only. A load
// event for the same document (a refused navigation, a stopped load, a hand-over to the desktop)
// does nothing: it must not start the page script again under a launch in progress.
void register_page_hook(QWebEngineView* window, PageScriptSettings settings, std::optional<Notice> update_data);
void register_page_hook(QWebEngineView* window, PageScriptSettings settings, std::shared_ptr<NoticeRecord> record);

} // namespace vorn
