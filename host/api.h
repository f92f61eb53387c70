// The host bridge: the two operations that the page script may call.
#pragma once

#include "host/opener.h"
#include "host/portal_rules.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <string>

namespace vorn {

// What launch_client answers: success with a message, or failure with an error text.
struct LaunchResult {
    bool success = false;
    std::string text;
};

// Hands "vorn://" + token + "&baseUri=" + base URI to the desktop, logging it with the token
// hidden. An empty base URI means `default_base_uri`. Blocks while the opener is watched.
// A call that did not come from a portal page hands nothing over.
LaunchResult launch(const std::string& token, const std::string& base_uri, const std::string& default_base_uri,
                    const DesktopOpener& opener, bool from_portal);

inline constexpr std::string_view NOT_PORTAL = "This page is not part of the game portal.";

// Published on the web channel. It must offer nothing but these two invokables, and the signal
// that carries launch_client's answer.
class Api : public QObject {
    Q_OBJECT
public:
    // `window` is the portal's view: launch_client answers only while it shows a portal page.
    Api(QWidget* window, std::string default_base_uri, DesktopOpener opener, PortalOrigins portal = {},
        QObject* parent = nullptr);

    // The hand-over runs off the main thread (the opener is watched for up to a second) and the
    // call returns at once with a request number; launch_answered then carries that number and
    // {success, message} or {success, error}. The channel of Qt 6.4 returns only what a slot
    // returns, so a later answer can only come as a signal.
    Q_INVOKABLE int launch_client(const QString& token, const QString& base_uri);
    // Queues the close so that the call can answer first; true even when the window is gone.
    Q_INVOKABLE bool close_window();

    // After a hand-over the window closes by itself at the latest this long after, even when a
    // dialog or a busy page keeps the page script's own close from running.
    static constexpr int CLOSE_AFTER_LAUNCH_MS = 3000;

signals:
    void launch_answered(int request, const QVariantMap& answer);

private:
    QPointer<QWidget> window_;
    std::string default_base_uri_;
    DesktopOpener opener_;
    PortalOrigins portal_;
    int requests_ = 0;
    QTimer close_after_launch_; // stopped when the page script closes the window itself
};

} // namespace vorn
