#include "host/foreign_page_strip.h"

#include "platform/boundary.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWebEngineView>

namespace vorn {

ForeignPageStrip::ForeignPageStrip(QWebEngineView* view, PortalOrigins portal, QUrl home)
    : QWidget(view), view_(view), portal_(std::move(portal)), home_(std::move(home)), label_(new QLabel(this)) {
    setObjectName("vorn-foreign-strip");
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xff, 0xe4, 0x9a));
    colours.setColor(QPalette::WindowText, QColor(0x24, 0x16, 0x00));
    setPalette(colours);
    auto* back = new QPushButton("Back to the portal", this);
    back->setObjectName("vorn-foreign-strip-back");
    connect(back, &QPushButton::clicked, view_, guard("the way back to the portal", [this] { view_->setUrl(home_); }));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(label_, 1);
    layout->addWidget(back);
    label_->setTextFormat(Qt::PlainText);
    view_->installEventFilter(this);
    hide();
}

void ForeignPageStrip::show_for(const QUrl& url) {
    // A web page off the portal; the launcher's own error page and about:blank are neither.
    const bool foreign = !origin_of(url).empty() && !portal_.contains(url);
    if (!foreign) {
        view_->setWindowTitle(TITLE);
        view_->setContentsMargins(0, 0, 0, 0);
        hide();
        return;
    }
    // The encoded host: a look-alike in other scripts shows as what it is.
    const QString host = url.host(QUrl::FullyEncoded);
    view_->setWindowTitle(QString(TITLE) + QString::fromUtf8(" \u2014 ") + host);
    label_->setText("Not the game portal: " + host);
    place();
    // The page is laid out below the strip, never under it.
    view_->setContentsMargins(0, height(), 0, 0);
    show();
    raise();
}

bool ForeignPageStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void ForeignPageStrip::place() {
    setGeometry(0, 0, view_->width(), sizeHint().height());
}

} // namespace vorn
