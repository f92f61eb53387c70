// Puts the page script, with the notice when there is one, into every page the window loads.
#pragma once

#include "update/notice.h"

#include <optional>
#include <string>

class QWebEngineView;

namespace vorn {

// The notice as a JSON object literal: keys title then content, ASCII only.
std::string notice_json(const Notice& notice);

// The text run in the page: one function expression called at once, which sets
// window.__vornNewsData__ (when there is a notice) and then runs the page script.
std::string page_script(const std::optional<Notice>& update_data);

// The page-load hook: logs the load and injects two seconds later, without blocking the window.
void on_loaded(QWebEngineView* window, const std::optional<Notice>& update_data);

// Sends the page script to whatever page the window shows now.
void inject_script(QWebEngineView* window, const std::optional<Notice>& update_data);

// Calls on_loaded after every finished load that brought a new document, failed loads included
// (a portal's own error page is still a page); the injection goes into that document only. A load
// event for the same document (a refused navigation, a stopped load, a hand-over to the desktop)
// does nothing: it must not start the page script again under a launch in progress.
void register_page_hook(QWebEngineView* window, std::optional<Notice> update_data);

} // namespace vorn
