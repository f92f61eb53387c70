#include "host/foreign_page_strip.h"

#include "platform/boundary.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace vorn {

ForeignPageStrip::ForeignPageStrip(QWebEngineView* view, PortalOrigins portal, QUrl home)
    : ForeignPageStrip(view, std::move(portal), std::move(home), false) {}

ForeignPageStrip::ForeignPageStrip(QWebEngineView* view, PortalOrigins portal)
    : ForeignPageStrip(view, std::move(portal), QUrl(), true) {}

ForeignPageStrip::ForeignPageStrip(QWebEngineView* view, PortalOrigins portal, QUrl home, bool popup)
    : QWidget(view), view_(view), portal_(std::move(portal)), home_(std::move(home)), popup_(popup),
      label_(new QLabel(this)) {
    setObjectName("vorn-foreign-strip");
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xff, 0xe4, 0x9a));
    colours.setColor(QPalette::WindowText, QColor(0x24, 0x16, 0x00));
    setPalette(colours);
    auto* button = button_ = new QPushButton(popup_ ? "Close" : "Back to the portal", this);
    button->setObjectName(popup_ ? "vorn-foreign-strip-close" : "vorn-foreign-strip-back");
    if (popup_) {
        connect(button, &QPushButton::clicked, view_, guard("the pop-up's close", [this] { view_->close(); }));
    } else {
        connect(button, &QPushButton::clicked, view_,
                guard("the way back to the portal", [this] { view_->setUrl(home_); }));
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(label_, 1);
    layout->addWidget(button);
    label_->setTextFormat(Qt::PlainText);
    // The label is cut to the room it has by show_label: its size must not follow its text.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    view_->installEventFilter(this);
    hide();
}

void ForeignPageStrip::show_for(const QUrl& url) {
    if (!origin_of(url).empty()) {
        show_site(url);
        return;
    }
    const QString scheme = url.scheme();
    // A pop-up's first document, empty or written by its opener, may have no address yet.
    if (scheme != "about" && scheme != "blob" && !(popup_ && url.isEmpty())) {
        // The main window's other documents are the launcher's own (its local data: pages):
        // the navigation rules refuse any other page's. A pop-up's are no site's.
        show_site(popup_ ? std::nullopt : std::optional<QUrl>(home_));
        return;
    }
    // An about:blank or blob: document is its creator's. Until it says whose, it is no site's: a
    // page of another site may write into it at once.
    show_site(std::nullopt);
    if (!view_->page()) {
        return;
    }
    QPointer<ForeignPageStrip> self(this);
    QPointer<QWebEnginePage> page(view_->page());
    // No answer comes while the page goes away, with its window around it: then nothing is touched.
    page->runJavaScript("window.origin", QWebEngineScript::ApplicationWorld,
                        guard("the strip's look at a page's origin", [self, page, url](const QVariant& answer) {
                            if (!answer.isValid() || !self || !page || page->url() != url) {
                                return;
                            }
                            const QUrl origin(answer.toString());
                            if (!origin_of(origin).empty()) {
                                self->show_site(origin);
                            }
                        }));
}

void ForeignPageStrip::show_site(const std::optional<QUrl>& site) {
    foreign_ = !site || !portal_.contains(*site);
    if (!foreign_) {
        show_title();
        view_->setContentsMargins(0, 0, 0, 0);
        hide();
        return;
    }
    site_ = site ? site_shown(*site, portal_) : QString("a page of no site");
    show_title();
    show_label();
    place();
    // The page is laid out below the strip, never under it.
    view_->setContentsMargins(0, height(), 0, 0);
    show();
    raise();
}

void ForeignPageStrip::on_title_changed() {
    // A document written by another window tells of itself only by its title: ask it whose it is.
    if (popup_ && foreign_ && view_->page() && origin_of(view_->page()->url()).empty()) {
        show_for(view_->page()->url());
        return;
    }
    show_title();
}

void ForeignPageStrip::show_title() {
    if (!foreign_) {
        const QString own = popup_ && view_->page() ? view_->page()->title() : QString();
        // A page's title that merely spells an address reads as none.
        const bool named = !own.isEmpty() && own != view_->page()->url().toString();
        view_->setWindowTitle(named ? own : QString(TITLE));
        return;
    }
    const QString site =
        site_.size() > TITLE_HOST_LENGTH ? QString::fromUtf8("\u2026") + site_.right(TITLE_HOST_LENGTH - 1) : site_;
    view_->setWindowTitle(QString(TITLE) + QString::fromUtf8(" \u2014 ") + site);
}

void ForeignPageStrip::show_label() {
    const QString prefix = "Not the game portal: ";
    const QMargins margins = layout()->contentsMargins();
    const int room = view_->width() - margins.left() - margins.right() - layout()->spacing() -
                     button_->sizeHint().width() - label_->fontMetrics().horizontalAdvance(prefix);
    // Cut from the left: the end of a host names the site, its beginning is the page's choice.
    label_->setText(prefix + label_->fontMetrics().elidedText(site_, Qt::ElideLeft, std::max(room, 40)));
    label_->setToolTip(site_);
}

bool ForeignPageStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void ForeignPageStrip::place() {
    show_label();
    setGeometry(0, 0, view_->width(), sizeHint().height());
}

} // namespace vorn
