// A thin progress bar of the launcher's own along the window's top edge, over the page, while a
// top-level page loads.
#pragma once

#include <QProgressBar>

class QWebEngineView;

namespace vorn {

class LoadBar final : public QProgressBar {
public:
    // A child of `view`: it follows the view's width and goes with it.
    explicit LoadBar(QWebEngineView* view);

    static constexpr int HEIGHT = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};

} // namespace vorn
