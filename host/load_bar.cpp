#include "host/load_bar.h"

#include "platform/boundary.h"

#include <QEvent>
#include <QWebEngineView>

namespace vorn {

LoadBar::LoadBar(QWebEngineView* view) : QProgressBar(view) {
    setObjectName("vorn-load-bar");
    setRange(0, 100);
    setTextVisible(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The panel's gold on the portal's dark brown, with no frame: three pixels leave no room for one.
    setStyleSheet("QProgressBar { border: none; background: rgba(29, 20, 9, 160); }"
                  "QProgressBar::chunk { background: #ffc34e; }");
    hide();
    view->installEventFilter(this);
    place();
    // The view's own signals: they follow whichever page it shows.
    connect(view, &QWebEngineView::loadStarted, this, guard("the load bar", [this] {
                setValue(0);
                place();
                show();
                raise();
            }));
    connect(view, &QWebEngineView::loadProgress, this,
            guard("the load bar", [this](int percent) { setValue(percent); }));
    connect(view, &QWebEngineView::loadFinished, this, guard("the load bar", [this] { hide(); }));
}

bool LoadBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        place();
    }
    return QProgressBar::eventFilter(watched, event);
}

void LoadBar::place() {
    if (auto* view = qobject_cast<QWidget*>(parent())) {
        setGeometry(0, 0, view->width(), HEIGHT);
    }
}

} // namespace vorn
