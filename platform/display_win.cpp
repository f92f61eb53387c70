// Windows: the desktop is always there for a program that a player starts.
#include "platform/display.h"

namespace vorn::platform {

Display find_display() {
    return Display::usable;
}

} // namespace vorn::platform
