// Whether the program can open windows, found out before any toolkit is started: Qt ends the
// process at once when its application object finds no display, which must never happen while
// the client file is being written.
#pragma once

namespace vorn::platform {

enum class Display {
    usable,  // a window platform answered: the application object can be made now
    missing, // every platform that would be tried was asked and none answered
    unknown, // a platform that cannot be asked beforehand: make the application only at the end
};

// Follows the choice of platform that Qt makes (QT_QPA_PLATFORM, else Wayland and X11 by the
// session's variables) and asks each in that order. Waits at most about two seconds.
Display find_display();

} // namespace vorn::platform
