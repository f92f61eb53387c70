#include "host/app_identity.h"

#include <QApplication>
#include <QIcon>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace vorn {

std::string browser_version() {
    return std::string("Qt WebEngine ") + qWebEngineVersion() + " (Chromium " + qWebEngineChromiumVersion() + ")";
}

// The PNGs made from the SVG in assets/icons.
QIcon window_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/vorn/icons/vornhald-launcher-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

void set_application_identity() {
    QApplication::setWindowIcon(window_icon());
    // Lets the desktop match the window to the installed launcher entry.
    QGuiApplication::setDesktopFileName("vornhald-launcher");
}

} // namespace vorn
