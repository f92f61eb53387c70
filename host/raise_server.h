// A second start of a profile's launcher asks the running one, through a local server, to bring
// its window to the front.
#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>

class QLocalServer;
class QWidget;

namespace vorn {

// The local server's name for a profile folder: derived from its path, so that launchers of
// different profiles never meet, and placed where only this user can make it (a socket in a
// folder of this user's own, a pipe named for the user and the session on Windows).
std::string raise_server_name(const std::filesystem::path& profile_folder);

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
