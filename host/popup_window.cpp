#include "host/popup_window.h"

#include "host/foreign_page_strip.h"
#include "host/portal_page.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <QWebEngineNewWindowRequest>
#include <QWindow>

namespace vorn {

PopupWindow::PopupWindow(PortalPage& main_page, QWidget* main_window, QSize requested)
    : PortalView(main_page.rules().opener, main_window) {
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* page = new PortalPage(main_page, this);
    page->set_window(this);
    // Closed by the player during one of its dialogs, it waits for the dialog, as the main window does.
    if (DialogRunner* runner = page->dialogs()) {
        runner->watch(this);
    }
    connect(page, &QWebEnginePage::windowCloseRequested, this, guard("closing a pop-up", [this] { close(); }));
    setPage(page);
    resize(requested.width() > 0 && requested.height() > 0 ? requested.boundedTo(QSize(1280, 800)) : QSize(800, 640));
    // Over the main window, and kept above it by the window manager, as a dialog is.
    move(main_window->geometry().center() - QPoint(width() / 2, height() / 2));
    // Off the portal until its page says otherwise: a pop-up often starts empty, with its opener's
    // origin, and is written by it.
    auto* strip = new ForeignPageStrip(this, main_page.rules().portal);
    strip->show_for(QUrl());
    connect(page, &QWebEnginePage::urlChanged, strip,
            guard("a pop-up's strip", [strip](const QUrl& url) { strip->show_for(url); }));
    connect(page, &QWebEnginePage::loadFinished, strip,
            guard("a pop-up's strip", [strip, page] { strip->show_for(page->url()); }));
    connect(page, &QWebEnginePage::titleChanged, strip,
            guard("a pop-up's title", [strip] { strip->on_title_changed(); }));
}

void PopupWindow::open(QWebEngineNewWindowRequest& request) {
    request.openIn(page());
    console::line("[VORN] Opened a pop-up window.");
    show();
    if (QWindow* handle = windowHandle(); handle && parentWidget()->windowHandle()) {
        handle->setTransientParent(parentWidget()->windowHandle());
    }
}

} // namespace vorn
