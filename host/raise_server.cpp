/*
 * Lets a later start bring the running launcher's window to the front over a local socket. The
 * asking side connects, checks who is listening and only then writes a short message; the
 * listening side takes the connection itself as the request. Both sides must use the same channel
 * name, which raise_server_name derives from the profile folder. Asking blocks with time limits,
 * while RaiseServer answers through signals and so needs a running event loop.
 */
#include "host/raise_server.h"

#include "host/instance_channel.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace vorn {
namespace {

constexpr QByteArrayView RAISE = "raise\n";

QString native(const std::filesystem::path& path) {
    return QString::fromStdWString(path.wstring());
}

} // namespace

std::string raise_server_name(const std::filesystem::path& profile_folder) {
    // Made absolute and cleaned first, so "profile" and "./profile" lead to the same name.
    const QString path = QDir::cleanPath(QDir(native(profile_folder)).absolutePath());
    // The name keeps a fixed, short length however long the path is; 24 hex digits hold 96 bits of
    // the hash.
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return raise_channel_name("vornhald-launcher-" + hash.toStdString(), profile_folder);
}

// Can block for up to two seconds to connect and two more to write. True means the request was
// written, not that a window was raised.
bool ask_running_launcher_to_raise(const std::string& server_name) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(server_name));
    if (!socket.waitForConnected(2000)) {
        return false;
    }
    // Whoever listens is asked nothing unless it is this user's own launcher.
    if (const auto server = check_raise_channel_server(socket.socketDescriptor()); !server) {
        console::line("[VORN] Not asking for the window: " + server.error() + ".");
        socket.abort();
        return false;
    }
    socket.write(RAISE.data(), RAISE.size());
    const bool sent = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return sent;
}

RaiseServer::RaiseServer(const std::string& name, QWidget* window) : window_(window) {
    if (name.empty()) {
        return;
    }
    if (const std::string problem = prepare_raise_channel(name); !problem.empty()) {
        console::line("[VORN] Cannot listen for other starts: " + problem);
        return;
    }
    server_ = std::make_unique<QLocalServer>();
    // Has to be set before listen(), which creates the socket with these rights.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString server_name = QString::fromStdString(name);
    // Only the lock holder gets here, and only this user can make a socket at this name, so one
    // that is there already was left by a killed launcher.
    if (!server_->listen(server_name)) {
        // Tried once only: a second failure leaves this object in place without a listener.
        QLocalServer::removeServer(server_name);
        if (!server_->listen(server_name)) {
            console::line("[VORN] Cannot listen for other starts: " + server_->errorString().toStdString());
            return;
        }
    }
    connect(server_.get(), &QLocalServer::newConnection, this, guard("another start's request", [this] {
                // One signal may stand for several waiting connections, so the queue is emptied
                // each time.
                while (QLocalSocket* socket = server_->nextPendingConnection()) {
                    // The message itself carries nothing; a connection is the request.
                    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                    // The deletion is connected beforehand because this call can emit disconnected
                    // at once.
                    socket->disconnectFromServer();
                    // Null before a window is set and after it is destroyed; the connection is
                    // closed all the same.
                    if (window_) {
                        console::line("[VORN] Another start asked for the window: bringing it to the front.");
                        // Brings back a minimised window, which raising alone would not do.
                        window_->showNormal();
                        window_->raise();
                        window_->activateWindow();
                    }
                }
            }));
}

// Defined here, where QLocalServer is a complete type, as the unique_ptr needs to delete it.
RaiseServer::~RaiseServer() = default;

} // namespace vorn
