/*
 * Holds the open pop-ups by weak pointer, since each deletes itself when closed and leaves a null
 * entry behind.
 */
#include "host/popup_windows.h"

#include "host/popup_window.h"

#include <QWebEngineNewWindowRequest>

#include <algorithm>

namespace vorn {

PopupWindows::PopupWindows(PortalPage& main_page, QWidget* main_window)
    : main_page_(main_page), main_window_(main_window) {}

void PopupWindows::open(QWebEngineNewWindowRequest& request) {
    if (!main_window_) {
        return;
    }
    auto* popup = new PopupWindow(main_page_, main_window_, request.requestedGeometry().size());
    popups_.append(popup);
    popup->open(request);
}

bool PopupWindows::any_open() const {
    return std::ranges::any_of(popups_, [](const QPointer<PopupWindow>& popup) { return popup && popup->isVisible(); });
}

void PopupWindows::close_all() {
    // Emptying the list first keeps the loop on its own copy, whatever a close sets off.
    for (const auto& popup : std::exchange(popups_, {})) {
        if (popup) {
            popup->close();
        }
    }
}

} // namespace vorn
