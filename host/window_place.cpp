/*
 * Turns screen rectangles and one line of JSON into the rectangle and maximized flag a window
 * opens with, and writes that line back on close. The free functions do the arithmetic and parsing
 * on plain values; the class gathers screens, reads and writes the file and drives the widget. On
 * show, kept text that is refused for whatever reason falls back to the first-start place.
 */
#include "host/window_place.h"

#include "platform/console.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vorn {
namespace {

// A kept file is a line of JSON; anything longer is not one of ours.
constexpr std::size_t MAX_KEPT_BYTES = 1024;
// Used twice: a kept width or height below this is refused, and fitted() never makes room smaller
// than this, even on a tiny screen.
constexpr int SMALLEST_SIDE = 200;
constexpr int LARGEST_SIDE = 32767;
constexpr const char* KEPT_FILE_KIND = "vorn-window-place";

// Cuts each side on its own. With 1920x1040 available and the usual frame, the room is 1904x1000,
// so 1904x1030 becomes 1904x1000.
QSize fitted(QSize wanted, const QRect& available, const QMargins& frame) {
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(SMALLEST_SIDE, SMALLEST_SIDE));
    return wanted.boundedTo(room);
}

} // namespace

WindowPlace first_start_place(const QRect& available, const QMargins& frame) {
    const QSize outer = WANTED_PAGE_AREA.grownBy(frame);
    if (available.width() >= outer.width() && available.height() >= outer.height()) {
        const QPoint corner = available.topLeft() + QPoint((available.width() - outer.width()) / 2,
                                                           (available.height() - outer.height()) / 2);
        // The frame is centred, but the result excludes it, hence the shift. With 1920x1040
        // available, the 1296x840 outer size starts at (312, 100) and the page at (320, 132).
        return {QRect(corner + QPoint(frame.left(), frame.top()), WANTED_PAGE_AREA), false};
    }
    // Judged without the frame: 1290x820 is not small, so the page is cut to 1274x780 and not
    // maximized.
    const bool small = available.width() < WANTED_PAGE_AREA.width() || available.height() < WANTED_PAGE_AREA.height();
    return {QRect(available.topLeft() + QPoint(frame.left(), frame.top()), fitted(WANTED_PAGE_AREA, available, frame)),
            small};
}

std::optional<WindowPlace> kept_place(const std::string& text, const std::vector<QRect>& screens,
                                      const std::vector<QRect>& available, const QMargins& frame) {
    // The two lists are parallel: the index found in one is used in the other.
    if (text.size() > MAX_KEPT_BYTES || screens.size() != available.size()) {
        return std::nullopt;
    }
    // With exceptions off, malformed text gives a discarded value, which fails the object test
    // below.
    const auto kept = nlohmann::json::parse(text, nullptr, false);
    if (!kept.is_object() || kept.value("kind", "") != KEPT_FILE_KIND) {
        return std::nullopt;
    }
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto found = kept.find(key);
        if (found == kept.end() || !found->is_number_integer()) {
            return std::nullopt;
        }
        // Checked in the wider type before narrowing, so 40000 is refused. The bound also keeps
        // the sum for the handle within int.
        const auto value = found->get<long long>();
        if (value < -LARGEST_SIDE || value > LARGEST_SIDE) {
            return std::nullopt;
        }
        return static_cast<int>(value);
    };
    const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
    const auto maximized = kept.find("maximized");
    if (!x || !y || !width || !height || *width < SMALLEST_SIDE || *height < SMALLEST_SIDE || maximized == kept.end() ||
        !maximized->is_boolean()) {
        return std::nullopt;
    }
    // The middle of the page area's top edge, just under the title bar by which the player takes
    // the window: it must be on a screen. (Where the title bar itself ends up is the window
    // manager's business.)
    const QPoint handle(*x + *width / 2, *y);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].contains(handle)) {
            // Only the size is cut; the corner stays where the player left it.
            return WindowPlace{QRect(QPoint(*x, *y), fitted(QSize(*width, *height), available[i], frame)),
                               maximized->get<bool>()};
        }
    }
    return std::nullopt;
}

std::string kept_text(const WindowPlace& place) {
    return nlohmann::json{
               {"kind", KEPT_FILE_KIND},           {"x", place.page_area.x()},           {"y", place.page_area.y()},
               {"width", place.page_area.width()}, {"height", place.page_area.height()}, {"maximized", place.maximized}}
               .dump() +
           "\n";
}

// The window is also the QObject parent, so it deletes this object with itself.
WindowPlacement::WindowPlacement(QWidget* window, std::filesystem::path file)
    : QObject(window), window_(window), file_(std::move(file)) {
    window_->installEventFilter(this);
}

void WindowPlacement::show() {
    std::vector<QRect> screens, available;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
        available.push_back(screen->availableGeometry());
    }
    std::optional<WindowPlace> place;
    std::error_code error;
    // A missing file sets the error and leads to the first-start place.
    if (!file_.empty() && std::filesystem::file_size(file_, error) <= MAX_KEPT_BYTES && !error) {
        std::ifstream in(file_, std::ios::binary);
        place = kept_place(std::string(std::istreambuf_iterator<char>(in), {}), screens, available);
    }
    if (!place) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        place = first_start_place(primary ? primary->availableGeometry() : QRect(QPoint(0, 0), WANTED_PAGE_AREA));
    }
    // Set before showing, so that a maximized window has a normal size to return to.
    window_->setGeometry(place->page_area);
    if (place->maximized) {
        window_->showMaximized();
    } else {
        window_->show();
    }
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        keep();
    }
    // The event is passed on, so keeping the place does not stop the close.
    return QObject::eventFilter(watched, event);
}

void WindowPlacement::keep() {
    if (file_.empty()) {
        return;
    }
    const bool maximized = window_->isMaximized();
    // While maximized, the normal geometry is kept, not the screen-filling one.
    const WindowPlace place{maximized ? window_->normalGeometry() : window_->geometry(), maximized};
    // Written beside and renamed into place, so that a run ended halfway leaves the old file whole.
    auto temporary = file_;
    temporary += ".tmp";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kept_text(place);
        if (!out) {
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file_, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

} // namespace vorn
