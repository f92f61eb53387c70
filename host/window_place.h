// Where the window opens. A first start gets 1280x800 of page area where the screen has room for
// it and its frame, else as much as the screen allows (maximized on a small one); later starts get
// the size, place and maximized state the player left, while that place is still on a screen.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vorn {

struct WindowPlace {
    QRect page_area; // the window without its frame, in device-independent pixels
    bool maximized = false;
    bool operator==(const WindowPlace&) const = default;
};

inline constexpr QSize WANTED_PAGE_AREA{1280, 800};
// A usual title bar and border, for as long as the window manager has not told the real ones.
inline constexpr QMargins USUAL_FRAME{8, 32, 8, 8};

// `available`: the screen without its task bars.
WindowPlace first_start_place(const QRect& available, const QMargins& frame = USUAL_FRAME);

// The kept place, if `text` holds one whose title bar lies on one of `screens` (their full areas),
// cut down to fit the available area of that screen.
std::optional<WindowPlace> kept_place(const std::string& text, const std::vector<QRect>& screens,
                                      const std::vector<QRect>& available, const QMargins& frame = USUAL_FRAME);
std::string kept_text(const WindowPlace& place);

// Places `window` before it is shown and keeps its place in `file` when it closes.
class WindowPlacement : public QObject {
public:
    WindowPlacement(QWidget* window, std::filesystem::path file);
    // Shows the window where the rules above put it.
    void show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keep();

    QWidget* window_;
    std::filesystem::path file_;
};

} // namespace vorn
