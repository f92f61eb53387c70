#include "host/popup_windows.h"

#include "platform/boundary.h"
#include "platform/console.h"

#include <algorithm>

#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

namespace vorn {
namespace {

constexpr const char* POPUP_TITLE = "Vornhald - Launcher";

} // namespace

PopupWindows::PopupWindows(QWidget* main, std::function<QWebEnginePage*(QWebEngineView*)> make_page)
    : main_(main), make_page_(std::move(make_page)) {}

void PopupWindows::open(QWebEngineNewWindowRequest& request) {
    if (!main_) {
        return;
    }
    auto* view = new QWebEngineView(main_);
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    QWebEnginePage* page = make_page_(view);
    view->setPage(page);
    const QRect geometry = request.requestedGeometry();
    view->resize(geometry.width() > 0 && geometry.height() > 0 ? geometry.size().boundedTo(QSize(1280, 800))
                                                               : QSize(800, 640));
    // Over the main window, and kept above it by the window manager, as a dialog is.
    view->move(main_->geometry().center() - QPoint(view->width() / 2, view->height() / 2));
    view->setWindowTitle(POPUP_TITLE);
    QObject::connect(page, &QWebEnginePage::titleChanged, view, guard("a pop-up's title", [view](const QString& title) {
                         view->setWindowTitle(title.isEmpty() ? POPUP_TITLE : title);
                     }));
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
