// The pop-up windows that portal pages open (login and payment windows): child windows of the
// main one, on the same profile, with no page script and no bridge; they close with it. One off
// the portal is marked as the main window is: its site in the title and in a strip.
#pragma once

#include "host/api.h"
#include "host/portal_rules.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineView;

namespace vorn {

class PopupWindows {
public:
    // `make_page` makes the page of a new pop-up, owned by its view.
    // `opener` serves the context menu's "Open link in browser".
    PopupWindows(QWidget* main, std::function<QWebEnginePage*(QWebEngineView* view)> make_page, PortalOrigins portal,
                 DesktopOpener opener);

    // Opens the requested window and loads it.
    void open(QWebEngineNewWindowRequest& request);
    void close_all();
    bool any_open() const;

private:
    QPointer<QWidget> main_;
    std::function<QWebEnginePage*(QWebEngineView*)> make_page_;
    PortalOrigins portal_;
    DesktopOpener opener_;
    QList<QPointer<QWidget>> popups_;
};

} // namespace vorn
