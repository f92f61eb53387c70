// A pop-up window that a portal page opens (a login or payment window): a child window of the main
// one, on the same profile, with no page script and no bridge; it closes with it. Off the portal
// it is marked as the main window is: its site in the title and in a strip.
#pragma once

#include "host/portal_view.h"

#include <QSize>

class QWebEngineNewWindowRequest;

namespace vorn {

class PortalPage;

class PopupWindow final : public PortalView {
public:
    // A pop-up of the window that shows `main_page`, `main_window`, with a page of its own; it
    // deletes itself when closed. `requested` is the size the page asked for, if any.
    PopupWindow(PortalPage& main_page, QWidget* main_window, QSize requested);

    // Loads what the pop-up was opened for and shows it over the main window.
    void open(QWebEngineNewWindowRequest& request);
};

} // namespace vorn
