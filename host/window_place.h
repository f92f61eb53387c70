// Where the window opens. A first start gets 1280x800 of page area where the screen has room for
// it and its frame, else as much as the screen allows (maximized on a small one); later starts get
// the size, place and maximized state the player left, while that place is still on a screen.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A kept file is a line of JSON; anything longer is not one of ours.
inline constexpr std::size_t MAX_KEPT_BYTES = 1024;

// `available`: the screen without its task bars.
WindowPlace first_start_place(const QRect& available, const QMargins& frame = USUAL_FRAME);

// The place that `text` keeps, as this launcher writes it; nothing for text of any other shape
// (another JSON, other types, not JSON at all, too long). Never throws.
std::optional<WindowPlace> parsed_place(std::string_view text) noexcept;
// `place`, if its title bar lies on one of `screens` (their full areas), cut down to fit the
// available area of that screen.
std::optional<WindowPlace> on_screen(const WindowPlace& place, const std::vector<QRect>& screens,
                                     const std::vector<QRect>& available, const QMargins& frame = USUAL_FRAME);
// Both of the above.
std::optional<WindowPlace> kept_place(const std::string& text, const std::vector<QRect>& screens,
                                      const std::vector<QRect>& available, const QMargins& frame = USUAL_FRAME);
std::string kept_text(const WindowPlace& place);

// Places `window` before it is shown and keeps its place in `file` when it closes. A file that
// cannot be used is passed over with one console line, and replaced at the next close.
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
