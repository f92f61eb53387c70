// Whether the player has just clicked or typed in a page: the times of trusted input, kept in the
// launcher's own script world where the page's scripts cannot reach them.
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

    // `then` gets whether a trusted click or key press reached the page in the last second;
    // it is not called when the page is gone by then.
    void ask_recent_gesture(std::function<void(bool)> then) const;
    // `then` gets whether the player clicked, in the notice, a link to `url` in the last second.
    void ask_notice_link(const QUrl& url, std::function<void(bool)> then) const;

private:
    // Asks the launcher's own script world a yes-or-no question about the page.
    void ask(const QString& question, std::function<void(bool)> then) const;

    QPointer<QWebEnginePage> page_;
};

} // namespace vorn
