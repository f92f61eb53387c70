// Any window.json a disk or another launcher may leave: it is read or refused, never thrown;
// a place it gives has the sides the rules allow and writes back to the same place; and on the
// screens it is cut to one of them, its title bar on that screen.
#include "host/window_place.h"
#include "tests/fuzz/reference.h"

#include <string>
#include <vector>

namespace {

using namespace vorn;
using fuzz::check;

const std::vector<QRect> SCREENS = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1366, 768)};
const std::vector<QRect> AVAILABLE = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1366, 728)};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto place = parsed_place(text);
    if (!place) {
        check(!kept_place(text, SCREENS, AVAILABLE), "window_place: nothing parsed, nothing kept");
        return 0;
    }
    const QRect& area = place->page_area;
    check(text.size() <= MAX_KEPT_BYTES, "window_place: only a short file is read");
    check(area.width() >= 200 && area.height() >= 200, "window_place: sides of at least 200");
    check(area.width() <= 32767 && area.height() <= 32767 && area.x() >= -32767 && area.x() <= 32767 &&
              area.y() >= -32767 && area.y() <= 32767,
          "window_place: numbers within the bounds");
    check(parsed_place(kept_text(*place)) == place, "window_place: written back, the same place");
    if (const auto kept = kept_place(text, SCREENS, AVAILABLE)) {
        const QPoint handle(kept->page_area.x() + kept->page_area.width() / 2, kept->page_area.y());
        bool on_a_screen = false;
        for (std::size_t i = 0; i < SCREENS.size(); ++i) {
            on_a_screen =
                on_a_screen || (SCREENS[i].contains(handle) && kept->page_area.width() <= AVAILABLE[i].width() &&
                                kept->page_area.height() <= AVAILABLE[i].height());
        }
        check(on_a_screen, "window_place: on a screen and within its room");
        check(kept->maximized == place->maximized, "window_place: the maximized state kept");
    }
    return 0;
}
