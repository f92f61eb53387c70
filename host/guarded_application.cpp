#include "host/guarded_application.h"

#include "platform/boundary.h"

namespace vorn {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_caught("an event handler");
        return false;
    }
}

} // namespace vorn
