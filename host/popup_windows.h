// The pop-up windows open over the main window (popup_window.h): opened on a page's request, and
// closed with the main window.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QWebEngineNewWindowRequest;

namespace vorn {

class PopupWindow;
class PortalPage;

class PopupWindows {
public:
    // The pop-ups of the window `main_window`, which shows `main_page`.
    PopupWindows(PortalPage& main_page, QWidget* main_window);

    // Opens the requested window and loads it.
    void open(QWebEngineNewWindowRequest& request);
    void close_all();
    bool any_open() const;

private:
    PortalPage& main_page_;
    QPointer<QWidget> main_window_;
    QList<QPointer<PopupWindow>> popups_;
};

} // namespace vorn
