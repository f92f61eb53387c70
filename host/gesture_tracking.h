// Whether the player has just clicked a link in a page: the link and the time of the last trusted
// click, kept in the launcher's own script world where the page's scripts cannot reach them.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace vorn {

class GestureTracking {
public:
    // Adds the watch to every main-frame document that `page` loads from now on.
    explicit GestureTracking(QWebEnginePage* page);

    // `then` gets whether the player clicked, with the pointer and in the last second, a link of
    // the main frame's document to exactly `url`; it is not called when the page is gone by then.
    void ask_clicked_link(const QUrl& url, std::function<void(bool)> then) const;
    // `then` gets whether the player clicked, in the notice, a link to `url` in the last second.
    void ask_notice_link(const QUrl& url, std::function<void(bool)> then) const;

private:
    // Asks the launcher's own script world a yes-or-no question about the page.
    void ask(const QString& question, std::function<void(bool)> then) const;

    QPointer<QWebEnginePage> page_;
};

} // namespace vorn
