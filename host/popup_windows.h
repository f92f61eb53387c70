// The pop-up windows that portal pages open (login and payment windows): child windows of the
// main one, on the same profile, with no page script and no bridge; they close with it.
#pragma once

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
    PopupWindows(QWidget* main, std::function<QWebEnginePage*(QWebEngineView* view)> make_page);

    // Opens the requested window and loads it.
    void open(QWebEngineNewWindowRequest& request);
    void close_all();
    bool any_open() const;

private:
    QPointer<QWidget> main_;
    std::function<QWebEnginePage*(QWebEngineView*)> make_page_;
    QList<QPointer<QWidget>> popups_;
};

} // namespace vorn
