// Refuses every permission a page asks for (notifications, location, camera, screen, full screen,
// protocol handlers, file access), each with a console line where the player may wonder.
#pragma once

#include "host/engine_refusals.h"

class QWebEnginePage;

namespace vorn {

class PermissionRefusal {
public:
    // Answers `page`'s requests for as long as it lives; the lines go to `lines`, the page's own.
    PermissionRefusal(QWebEnginePage* page, RefusalLines& lines);
};

} // namespace vorn
