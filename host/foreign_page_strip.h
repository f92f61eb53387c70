// Tells the player when a window of the launcher shows a page that is not the portal's: the
// window's title names its site, and a strip above the page, out of the page's reach, offers the
// way back (the main window) or out (a pop-up).
#pragma once

#include "host/portal_rules.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QWebEngineView;

namespace vorn {

class ForeignPageStrip final : public QWidget {
public:
    // On the main window: its button loads `home`, and the title is always the launcher's.
    ForeignPageStrip(QWebEngineView* view, PortalOrigins portal, QUrl home);
    // On a pop-up: its button closes the pop-up, which takes its page's title while on the portal.
    ForeignPageStrip(QWebEngineView* view, PortalOrigins portal);

    // Shows or hides the strip and sets the window's title for the address shown now. An
    // about: or blob: document names no site in its address: its own origin, asked of the page,
    // names it once it answers; until then, and for an opaque origin, it is off the portal.
    void show_for(const QUrl& url);
    // A pop-up on the portal takes its page's title; off it, the title stays the launcher's own.
    void on_title_changed();

    static constexpr const char* TITLE = "Vornhald - Launcher";
    // A host longer than this is cut from the left in the title: its end names the site.
    static constexpr qsizetype TITLE_HOST_LENGTH = 60;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ForeignPageStrip(QWebEngineView* view, PortalOrigins portal, QUrl home, bool popup);
    // `site`: a web address on the document's origin; none for a document of no site.
    void show_site(const std::optional<QUrl>& site);
    void show_title();
    void place();
    void show_label();

    QWebEngineView* view_;
    PortalOrigins portal_;
    QUrl home_;
    bool popup_;
    bool foreign_ = false;
    QString site_; // as shown, while foreign_
    QLabel* label_;
    QPushButton* button_ = nullptr;
};

} // namespace vorn
