// The view of the main window and of its pop-ups: the keys and the context menu of a small
// browser, the launcher's icon, and no developer tools.
#pragma once

#include "host/opener.h"

#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <initializer_list>

class QMenu;

namespace vorn {

class PortalView : public QWebEngineView {
public:
    explicit PortalView(DesktopOpener opener, QWidget* parent = nullptr);

protected:
    // Entries that would do nothing here (save page, view source, new windows) are left out.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void add_shortcut(std::initializer_list<QKeySequence> keys, std::function<void()> act);
    void zoom(int direction);
    void add_edit_action(QMenu* menu, const char* text, QWebEnginePage::WebAction which, bool enabled);
    void add_link_action(QMenu* menu, const QUrl& link);

    static constexpr std::size_t MAX_LINK_LENGTH = 8192;
    DesktopOpener opener_;
};

} // namespace vorn
