#include "host/popup_windows.h"

#include "host/foreign_page_strip.h"
#include "host/portal_view.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <algorithm>

#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

namespace vorn {

PopupWindows::PopupWindows(QWidget* main, std::function<QWebEnginePage*(QWebEngineView*)> make_page,
                           PortalOrigins portal, DesktopOpener opener)
    : main_(main), make_page_(std::move(make_page)), portal_(std::move(portal)), opener_(std::move(opener)) {}

void PopupWindows::open(QWebEngineNewWindowRequest& request) {
    if (!main_) {
        return;
    }
    auto* view = new PortalView(opener_, main_);
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    QWebEnginePage* page = make_page_(view);
    view->setPage(page);
    const QRect geometry = request.requestedGeometry();
    view->resize(geometry.width() > 0 && geometry.height() > 0 ? geometry.size().boundedTo(QSize(1280, 800))
                                                               : QSize(800, 640));
    // Over the main window, and kept above it by the window manager, as a dialog is.
    view->move(main_->geometry().center() - QPoint(view->width() / 2, view->height() / 2));
    // Off the portal until its page says otherwise: a pop-up often starts empty, with its opener's
    // origin, and is written by it.
    auto* strip = new ForeignPageStrip(view, portal_);
    strip->show_for(QUrl());
    QObject::connect(page, &QWebEnginePage::urlChanged, strip,
                     guard("a pop-up's strip", [strip](const QUrl& url) { strip->show_for(url); }));
    QObject::connect(page, &QWebEnginePage::loadFinished, strip,
                     guard("a pop-up's strip", [strip, page] { strip->show_for(page->url()); }));
    QObject::connect(page, &QWebEnginePage::titleChanged, strip,
                     guard("a pop-up's title", [strip] { strip->on_title_changed(); }));
    request.openIn(page);
    popups_.append(view);
    console::line("[VORN] Opened a pop-up window.");
    view->show();
    if (QWindow* handle = view->windowHandle(); handle && main_->windowHandle()) {
        handle->setTransientParent(main_->windowHandle());
    }
}

bool PopupWindows::any_open() const {
    return std::ranges::any_of(popups_, [](const QPointer<QWidget>& popup) { return popup && popup->isVisible(); });
}

void PopupWindows::close_all() {
    for (const auto& popup : std::exchange(popups_, {})) {
        if (popup) {
            popup->close();
        }
    }
}

} // namespace vorn
