// How the launcher shows itself: its icon, the desktop entry its windows belong to, and the
// browser engine's version that the console names.
#pragma once

#include <string>

class QIcon;

namespace vorn {

// "Qt WebEngine 6.4.2 (Chromium 102.0.5005.177)"; callable before any window exists.
std::string browser_version();

// The launcher's icon in every size it is drawn in.
QIcon window_icon();

// Gives the application the launcher's icon and desktop entry; call once the QApplication exists.
void set_application_identity();

} // namespace vorn
