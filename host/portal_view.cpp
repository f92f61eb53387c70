/*
 * Gives a web view its keyboard shortcuts and its own context menu. The constructor binds the keys
 * once; reload, back and forward go through the page's actions, and the zoom keys step through a
 * fixed table. Each context menu is built afresh from what the engine last reported about the
 * click, and it deletes itself on closing. Opening a link runs on a worker thread with copies of
 * the opener and the address, so that work does not depend on the view.
 */
#include "host/portal_view.h"

#include "host/app_identity.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>

namespace vorn {

PortalView::PortalView(DesktopOpener opener, QWidget* parent) : QWebEngineView(parent), opener_(std::move(opener)) {
    setWindowIcon(window_icon());
    // The callbacks ask for page() at each key press, so they act on the page the view has at that
    // moment.
    add_shortcut({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)},
                 [this] { page()->triggerAction(QWebEnginePage::Reload); });
    add_shortcut({QKeySequence(Qt::ALT | Qt::Key_Left)}, [this] { page()->triggerAction(QWebEnginePage::Back); });
    add_shortcut({QKeySequence(Qt::ALT | Qt::Key_Right)}, [this] { page()->triggerAction(QWebEnginePage::Forward); });
    // Ctrl+= too: on most layouts "+" needs Shift, which would make it Ctrl+Shift+=.
    add_shortcut({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}, [this] { zoom(+1); });
    add_shortcut({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { zoom(-1); });
    add_shortcut({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { setZoomFactor(1.0); });
}

void PortalView::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    // popup() returns while the menu is still open, so the menu cannot live on the stack; it has
    // to delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload}) {
        // These are the page's own actions, so Back, for one, is greyed out when the page has no
        // history to go back to.
        menu->addAction(page()->action(action));
    }
    menu->addSeparator();
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    // Without a request the flags are empty, which leaves the three edit entries visible but
    // disabled.
    const auto flags = request != nullptr ? request->editFlags() : QWebEngineContextMenuRequest::EditFlags();
    add_edit_action(menu, "Copy", QWebEnginePage::Copy, flags.testFlag(QWebEngineContextMenuRequest::CanCopy));
    add_edit_action(menu, "Paste", QWebEnginePage::Paste, flags.testFlag(QWebEngineContextMenuRequest::CanPaste));
    add_edit_action(menu, "Select all", QWebEnginePage::SelectAll,
                    flags.testFlag(QWebEngineContextMenuRequest::CanSelectAll));
    if (request != nullptr) {
        add_link_action(menu, request->linkUrl());
    }
    menu->popup(event->globalPos());
}

void PortalView::add_shortcut(std::initializer_list<QKeySequence> keys, std::function<void()> act) {
    auto* action = new QAction(this);
    action->setShortcuts(QList<QKeySequence>(keys));
    // The keys must also work while the focus is in a child widget, as it is when the page has it.
    // The shortcut takes effect only once addAction has tied the action to this view.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, guard("a key of the window", std::move(act)));
    addAction(action);
}

// Chromium's zoom steps, so that the factors are the ones a player knows from a browser.
void PortalView::zoom(int direction) {
    // The steps must stay in ascending order, as both searches below are binary. They span 0.25 to
    // 5.0, the range setZoomFactor accepts.
    static constexpr std::array steps{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                      1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
    const double now = zoomFactor();
    if (direction > 0) {
        // The margin absorbs rounding in the factor read back: a 1.1 returned as 1.0999 would
        // otherwise step up to 1.1 again. From 1.1 the search looks past 1.101 and finds 1.25; at
        // 5.0 it finds nothing and stays there.
        const auto next = std::ranges::upper_bound(steps, now + 0.001);
        setZoomFactor(next != steps.end() ? *next : steps.back());
    } else {
        // Finds the current step, then takes the one before it: from 1.1 the search for 1.099
        // lands on 1.1 and gives 1.0. A factor between steps, such as 1.2, goes down to 1.1.
        const auto next = std::ranges::lower_bound(steps, now - 0.001);
        setZoomFactor(next != steps.begin() ? *std::prev(next) : steps.front());
    }
}

// The page's own actions, so that they act on what was clicked; their enabled state is the
// one the engine reported for this click.
void PortalView::add_edit_action(QMenu* menu, const char* text, QWebEnginePage::WebAction which, bool enabled) {
    QAction* action = menu->addAction(QString::fromLatin1(text));
    action->setEnabled(enabled);
    // The page is fixed when the menu is built. The QPointer turns null if that page is destroyed
    // while the menu is open, and the click then does nothing.
    connect(action, &QAction::triggered, this,
            guard("the context menu", [page = QPointer<QWebEnginePage>(page()), which] {
                if (page) {
                    page->triggerAction(which);
                }
            }));
}

// Only a web address leaves the program from here, and only to the desktop's browser.
void PortalView::add_link_action(QMenu* menu, const QUrl& link) {
    const QString scheme = link.scheme();
    // A click beside any link arrives here with an empty address and adds nothing, not even the
    // separator.
    if (!link.isValid() || (scheme != "http" && scheme != "https") || link.host().isEmpty()) {
        return;
    }
    // Copied into a string now, because the request describes only the latest click. The length
    // limit applies to this encoded form, and a longer link gets neither entry.
    const std::string address = link.toString(QUrl::FullyEncoded).toStdString();
    if (address.size() > MAX_LINK_LENGTH) {
        return;
    }
    menu->addSeparator();
    QAction* action = menu->addAction("Open link in browser");
    // The inner guard wraps the work itself, since the outer callback has returned by the time the
    // worker runs. Dropping the future does not wait for the opener.
    connect(action, &QAction::triggered, this, guard("the context menu", [opener = opener_, address] {
                // The opener is watched for up to a second: not on the window's thread.
                (void)QtConcurrent::run(guard("opening a link in the browser", [opener, address] {
                    if (auto opened = opener(address); !opened) {
                        console::line("[VORN] Cannot open the link in the browser.");
                    }
                }));
            }));
    QAction* copy = menu->addAction("Copy link address");
    connect(copy, &QAction::triggered, this, guard("the context menu", [address] {
                QGuiApplication::clipboard()->setText(QString::fromStdString(address));
            }));
}

} // namespace vorn
