/*
 * Carries a launch from the page's call to the desktop's opener and its answer back. launch_client
 * checks on the calling thread which page the window shows, then runs launch on a pool thread. A
 * QFutureWatcher brings the result back to the Api object, which emits it under the request number
 * returned earlier. A successful launch also starts the timer that closes the window unless
 * close_window stops it first.
 */
#include "host/api.h"

#include "platform/boundary.h"
#include "platform/console.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QTimer>
#include <QVariantMap>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrentRun>

namespace vorn {
namespace {

constexpr std::string_view TOKEN_MARK = "<hidden>";

void replace_all(std::string& text, const std::string& what, std::string_view with) {
    // An empty `what` matches everywhere, and each insertion lengthens the text, so the loop would
    // never end.
    if (what.empty()) {
        return;
    }
    // Searching on from behind the inserted text keeps a replacement that itself contains `what`
    // from being replaced again.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// The launch's answer; an exception from its thread becomes a failed one, since the bridge call
// must always answer.
LaunchResult settled(const QFuture<LaunchResult>& running) {
    try {
        // result() rethrows what the pool thread threw.
        return running.result();
    } catch (const std::exception& error) {
        return {false, error.what()};
    } catch (...) {
        return {false, "the launch failed"};
    }
}

} // namespace

LaunchResult launch(const std::string& token, const std::string& base_uri, const std::string& default_base_uri,
                    const DesktopOpener& opener, bool from_portal) {
    console::blank_then(console::RULE);
    console::line("[VORN] STARTING VIA PROTOCOL vorn://");
    console::line(console::RULE);
    if (!from_portal) {
        console::line("[VORN] ERROR: " + std::string(NOT_PORTAL));
        return {false, std::string(NOT_PORTAL)};
    }
    if (token.empty()) {
        console::line("[VORN] ERROR: No token.");
        return {false, "No token."};
    }
    const std::string base = base_uri.empty() ? default_base_uri : base_uri;
    const std::string address = "vorn://" + token + "&baseUri=" + base;
    const std::string shown_address = "vorn://" + std::string(TOKEN_MARK) + "&baseUri=" + base;
    console::line("[VORN] Token: " + std::string(TOKEN_MARK));
    console::line("[VORN] Base URI: " + base);
    console::line("[VORN] Opening URL: " + shown_address);
    std::expected<void, std::string> opened;
    // Whatever the opener throws becomes an ordinary failure, so its text also passes through the
    // token replacement below.
    try {
        opened = opener(address);
    } catch (const std::exception& error) {
        opened = std::unexpected(std::string(error.what()));
    } catch (...) {
        opened = std::unexpected(std::string("the opener failed"));
    }
    if (opened) {
        console::line("[VORN] Protocol vorn:// called. Client.exe should start.");
        return {true, "Protocol vorn:// called."};
    }
    // An opener's message may quote the address, and with it the token.
    std::string message = opened.error();
    replace_all(message, address, shown_address);
    replace_all(message, token, TOKEN_MARK);
    console::line("[VORN] START ERROR: " + message);
    return {false, message};
}

Api::Api(QWidget* window, std::string default_base_uri, DesktopOpener opener, PortalOrigins portal, QObject* parent)
    : QObject(parent), window_(window), default_base_uri_(std::move(default_base_uri)), opener_(std::move(opener)),
      portal_(std::move(portal)) {
    close_after_launch_.setSingleShot(true);
    connect(&close_after_launch_, &QTimer::timeout, this, guard("closing the window after the launch", [this] {
        if (window_) {
            window_->close();
        }
    }));
}

int Api::launch_client(const QString& token, const QString& base_uri) {
    // Request numbers start at 1, so the fallback 0 never equals a real one.
    return guarded_or("launch_client", 0, [&] {
        const int request = ++requests_;
        // Whatever page sent the call, the one the window shows now must be the portal's.
        const auto* view = qobject_cast<QWebEngineView*>(window_.data());
        // Read here because the view belongs to the GUI thread; the worker gets only the resulting
        // bool. A window that is gone or is no web view counts as not the portal.
        const bool from_portal = view && view->page() && portal_.contains(view->page()->url());
        auto* watcher = new QFutureWatcher<LaunchResult>(this);
        connect(watcher, &QFutureWatcher<LaunchResult>::finished, this,
                guard("the launch's answer", [this, watcher, request] {
                    // Deletion waits for the event loop, so the watcher can still be read below.
                    watcher->deleteLater();
                    const LaunchResult result = settled(watcher->future());
                    QVariantMap answer{{"success", result.success}};
                    answer.insert(result.success ? "message" : "error", QString::fromStdString(result.text));
                    if (result.success) {
                        // Started before the answer is emitted, so that a close_window call made
                        // in response finds the timer running and stops it. A failed launch leaves
                        // the window open.
                        close_after_launch_.start(CLOSE_AFTER_LAUNCH_MS);
                    }
                    emit launch_answered(request, answer);
                }));
        // The future is set only after finished is connected, so even a launch that ends at once
        // is answered. The lambda owns copies of all it needs and never touches this object from
        // the other thread.
        watcher->setFuture(QtConcurrent::run([token = token.toStdString(), base_uri = base_uri.toStdString(),
                                              default_base_uri = default_base_uri_, opener = opener_, from_portal] {
            return launch(token, base_uri, default_base_uri, opener, from_portal);
        }));
        return request;
    });
}

bool Api::close_window() {
    guarded("close_window", [this] {
        close_after_launch_.stop();
        if (window_) {
            QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
        }
    });
    return true;
}

} // namespace vorn
