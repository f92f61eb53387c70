/*
 * Builds a small fixed-size window and fills in its bar, byte count and speed each time
 * show_progress is called. Closing it takes one of two paths through closeEvent: the player's
 * close runs the callback, while hand_over sets a flag first so that the same event passes
 * silently.
 */
#include "host/download_window.h"

#include "host/app_identity.h"
#include "update/progress_text.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace vorn {

DownloadWindow::DownloadWindow(std::function<void()> on_close) : on_close_(std::move(on_close)) {
    setWindowTitle("Vornhald - Launcher");
    setWindowIcon(window_icon());
    setObjectName("vorn-download");

    auto* icon = new QLabel;
    icon->setPixmap(window_icon().pixmap(48, 48));
    auto* title = new QLabel("Vornhald Launcher");
    QFont heading = title->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    title->setFont(heading);
    auto* what = new QLabel("Downloading the game client (client.swf)...");
    auto* titles = new QVBoxLayout;
    titles->addWidget(title);
    titles->addWidget(what);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(8);
    top->addLayout(titles, 1);

    bar_ = new QProgressBar;
    bar_->setObjectName("vorn-download-bar");
    bar_->setRange(0, 0); // busy until a size is known
    bar_->setTextVisible(false);
    bytes_ = new QLabel("Starting...");
    bytes_->setObjectName("vorn-download-bytes");
    speed_ = new QLabel;
    speed_->setObjectName("vorn-download-speed");
    speed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* figures = new QHBoxLayout;
    figures->addWidget(bytes_, 1);
    figures->addWidget(speed_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);
    layout->addLayout(top);
    layout->addWidget(bar_);
    layout->addLayout(figures);
    setMinimumWidth(440);
    adjustSize();
    // The size is frozen as laid out with the starting texts, so later figures of other lengths do
    // not make the window jump.
    setFixedSize(size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void DownloadWindow::show_progress(std::uint64_t received, std::optional<std::uint64_t> size) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string bytes = amount(static_cast<double>(received));
    if (size && *size > 0) {
        // Per mille of the whole, so that the bar's range stays an int for any size.
        bar_->setRange(0, 1000);
        // 3,000,000 of 12,000,000 bytes gives 250. Capping at the size keeps the value within 1000
        // if more arrives than was announced; an unknown or zero size skips this and leaves the
        // bar as it was.
        bar_->setValue(static_cast<int>(std::min<std::uint64_t>(received, *size) * 1000 / *size));
        bytes += " of " + amount(static_cast<double>(*size));
    }
    bytes_->setText(QString::fromStdString(bytes));
    // The rate is the average since the window was made, and the first half second is too short to
    // give a steady one. 5,000,000 bytes in 2 seconds make 2,500,000 a second; with 15,000,000 in
    // all, 4 seconds are left.
    if (seconds >= 0.5 && received > 0) {
        const double rate = static_cast<double>(received) / seconds;
        std::string speed = amount(rate) + "/s";
        // The sizes are unsigned: with more received than announced, the subtraction below would
        // wrap to a huge remainder.
        if (size && *size >= received) {
            speed += ", " + duration(static_cast<double>(*size - received) / rate) + " left";
        }
        speed_->setText(QString::fromStdString(speed));
    }
}

void DownloadWindow::hand_over() {
    // Must come before close(), which delivers the close event before it returns.
    handed_over_ = true;
    close();
}

void DownloadWindow::closeEvent(QCloseEvent* event) {
    if (!handed_over_ && on_close_) {
        // Taken out of the member before the call, so that a further close event finds nothing to
        // run.
        auto on_close = std::move(on_close_);
        on_close_ = nullptr;
        bytes_->setText("Stopping...");
        on_close();
    }
    event->accept();
}

} // namespace vorn
