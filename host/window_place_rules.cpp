// The rules of where the window opens, and the kept place's text: pure functions on rectangles
// and text, with no window, so that they are tested and fuzzed on their own.
#include "host/window_place.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vorn {
namespace {

constexpr int SMALLEST_SIDE = 200;
constexpr int LARGEST_SIDE = 32767;
constexpr const char* KEPT_FILE_KIND = "vorn-window-place";

QSize fitted(QSize wanted, const QRect& available, const QMargins& frame) {
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(SMALLEST_SIDE, SMALLEST_SIDE));
    return wanted.boundedTo(room);
}

// A whole number within the sides' bounds, of whichever integer type the parser made of it.
std::optional<int> side_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= LARGEST_SIDE ? std::optional<int>(static_cast<int>(number)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= -LARGEST_SIDE && number <= LARGEST_SIDE ? std::optional<int>(static_cast<int>(number))
                                                                 : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

WindowPlace first_start_place(const QRect& available, const QMargins& frame) {
    const QSize outer = WANTED_PAGE_AREA.grownBy(frame);
    if (available.width() >= outer.width() && available.height() >= outer.height()) {
        const QPoint corner = available.topLeft() + QPoint((available.width() - outer.width()) / 2,
                                                           (available.height() - outer.height()) / 2);
        return {QRect(corner + QPoint(frame.left(), frame.top()), WANTED_PAGE_AREA), false};
    }
    const bool small = available.width() < WANTED_PAGE_AREA.width() || available.height() < WANTED_PAGE_AREA.height();
    return {QRect(available.topLeft() + QPoint(frame.left(), frame.top()), fitted(WANTED_PAGE_AREA, available, frame)),
            small};
}

std::optional<WindowPlace> parsed_place(std::string_view text) noexcept {
    try {
        if (text.size() > MAX_KEPT_BYTES) {
            return std::nullopt;
        }
        // Every field is looked at for its type before its value: an older or newer launcher, or
        // a damaged disk, may have left anything here.
        const auto kept = nlohmann::json::parse(text, nullptr, false);
        if (!kept.is_object()) {
            return std::nullopt;
        }
        const auto field = [&](const char* key) -> const nlohmann::json* {
            const auto found = kept.find(key);
            return found == kept.end() ? nullptr : &*found;
        };
        const auto* kind = field("kind");
        if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != KEPT_FILE_KIND) {
            return std::nullopt;
        }
        const auto number = [&](const char* key) -> std::optional<int> {
            const auto* value = field(key);
            return value != nullptr ? side_number(*value) : std::nullopt;
        };
        const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
        const auto* maximized = field("maximized");
        if (!x || !y || !width || !height || *width < SMALLEST_SIDE || *height < SMALLEST_SIDE ||
            maximized == nullptr || !maximized->is_boolean()) {
            return std::nullopt;
        }
        return WindowPlace{QRect(*x, *y, *width, *height), maximized->get<bool>()};
    } catch (...) {
        // Only a failure to allocate is left to come here; it too means no kept place.
        return std::nullopt;
    }
}

std::optional<WindowPlace> on_screen(const WindowPlace& place, const std::vector<QRect>& screens,
                                     const std::vector<QRect>& available, const QMargins& frame) {
    if (screens.size() != available.size()) {
        return std::nullopt;
    }
    // The middle of the page area's top edge, just under the title bar by which the player takes
    // the window: it must be on a screen. (Where the title bar itself ends up is the window
    // manager's business.)
    const QRect& area = place.page_area;
    const QPoint handle(area.x() + area.width() / 2, area.y());
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].contains(handle)) {
            return WindowPlace{QRect(area.topLeft(), fitted(area.size(), available[i], frame)), place.maximized};
        }
    }
    return std::nullopt;
}

std::optional<WindowPlace> kept_place(const std::string& text, const std::vector<QRect>& screens,
                                      const std::vector<QRect>& available, const QMargins& frame) {
    const auto place = parsed_place(text);
    return place ? on_screen(*place, screens, available, frame) : std::nullopt;
}

std::string kept_text(const WindowPlace& place) {
    return nlohmann::json{
               {"kind", KEPT_FILE_KIND},           {"x", place.page_area.x()},           {"y", place.page_area.y()},
               {"width", place.page_area.width()}, {"height", place.page_area.height()}, {"maximized", place.maximized}}
               .dump() +
           "\n";
}

} // namespace vorn
