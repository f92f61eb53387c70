// The application object of the launcher: every event that Qt delivers, queued calls and timers
// included, ends at one boundary, so that nothing thrown by a handler crosses Qt's event loop.
// The launcher's own slots and callbacks catch inside themselves (platform/boundary.h); this is
// the net under whatever one of them misses.
#pragma once

#include <QApplication>

namespace vorn {

// The command line that the launcher gives Qt: Qt reads its own options there, and the launcher
// takes none. Qt keeps the count's address, so it must outlive the application.
struct NoQtOptions {
    NoQtOptions() = default;
    NoQtOptions(const NoQtOptions&) = delete;
    NoQtOptions& operator=(const NoQtOptions&) = delete;

    int argc = 1;
    char name[14] = "vorn-launcher";
    char* argv[2] = {name, nullptr};
};

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vorn
