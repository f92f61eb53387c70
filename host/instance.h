// One launcher per profile: the operating system's lock on a file in the profile's folder, and a
// local server through which a second start asks the running launcher to bring its window to the
// front.
#pragma once

#include "host/instance_lock.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>

class QLocalServer;
class QWidget;

namespace vorn {

// The browser profile's folder in the per-user application-data place (where the window keeps
// it when no other folder is given). Needs the application name set, not a QApplication.
std::filesystem::path default_profile_folder();

// The local server's name for a profile folder: derived from its path, so that launchers of
// different profiles never meet, and placed where only this user can make it (a socket in a
// folder of this user's own, a pipe named for the user and the session on Windows).
std::string raise_server_name(const std::filesystem::path& profile_folder);

// Holds the profile's lock for as long as it lives. The lock of a launcher that ended, however it
// ended, is gone with it. Works before a QApplication exists.
class InstanceLock {
public:
    explicit InstanceLock(const std::filesystem::path& profile_folder);

    // `held` when another live launcher has the profile; `failed` (see cause()) when the lock
    // could not be asked for, and the run goes on without it.
    LockState state() const { return lock_.state(); }
    const std::string& cause() const { return lock_.cause(); }

private:
    ProfileLock lock_;
};

// Asks the launcher that holds the profile to raise its window; false when none answered, or
// when what answered is not this user's (said in a line). On Windows it lets that launcher take
// the foreground first.
bool ask_running_launcher_to_raise(const std::string& server_name);

// Listens while the window lives; each connection raises `window`. Needs a QApplication. An
// empty name listens nowhere.
class RaiseServer : public QObject {
    Q_OBJECT
public:
    RaiseServer(const std::string& name, QWidget* window);
    ~RaiseServer() override;
    // The window raised from now on; none: a request is answered and nothing else done.
    void set_window(QWidget* window) { window_ = window; }

private:
    std::unique_ptr<QLocalServer> server_;
    QPointer<QWidget> window_;
};

} // namespace vorn
