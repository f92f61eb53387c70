// Tells the player when the main window shows a page that is not the portal's: the window's title
// names its host, and a strip above the page, out of the page's reach, offers the way back.
#pragma once

#include "host/portal_rules.h"

#include <QUrl>
#include <QWidget>

class QLabel;
class QWebEngineView;

namespace vorn {

class ForeignPageStrip final : public QWidget {
public:
    // Lives on `view`, above its page; `home` is where its button goes.
    ForeignPageStrip(QWebEngineView* view, PortalOrigins portal, QUrl home);

    // Shows or hides the strip and sets the window's title for the address shown now.
    void show_for(const QUrl& url);

    static constexpr const char* TITLE = "Vornhald - Launcher";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWebEngineView* view_;
    PortalOrigins portal_;
    QUrl home_;
    QLabel* label_;
};

} // namespace vorn
