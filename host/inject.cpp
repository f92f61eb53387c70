#include "host/inject.h"

#include "host/inject_script.h"
#include "platform/console.h"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace vorn {

std::string page_script(const std::optional<Notice>& update_data) {
    std::string script = "(function () {\n";
    if (update_data) {
        script += "window.__vornNewsData__ = " + notice_json(*update_data) + ";\n";
    }
    script.append(INJECT_SCRIPT);
    script += "\n})();\n";
    return script;
}

void inject_script(QWebEngineView* window, const std::optional<Notice>& update_data) {
    console::line("[VORN] Injecting JavaScript...");
    try {
        if (!window || !window->page()) {
            throw std::runtime_error("the window is gone");
        }
        // The page script runs in the same isolated world as the bridge: the portal's own
        // scripts can neither see it nor call the host.
        window->page()->runJavaScript(QString::fromStdString(page_script(update_data)),
                                      QWebEngineScript::ApplicationWorld);
        console::line("[VORN] JavaScript sent.");
    } catch (const std::exception& error) {
        console::line("[VORN] !!! JS INJECTION ERROR !!! " + Error{"RuntimeError", error.what()}.colon_form());
    } catch (...) {
        console::line("[VORN] !!! JS INJECTION ERROR !!! RuntimeError: unknown error");
    }
}

void on_loaded(QWebEngineView* window, const std::optional<Notice>& update_data) {
    console::blank_then("[VORN] " + std::string(console::RULE));
    console::line("[VORN] EVENT: window.events.loaded");
    if (window && !window->url().isEmpty()) {
        const QUrl url = window->url();
        // The launcher's own pages are data: addresses that hold the whole page; their type will do.
        const QString shown = url.scheme() == "data" ? "data:" + url.path().section(',', 0, 0) : url.toString();
        console::line("[VORN] URL: " + shown.toStdString());
    }
    console::line("[VORN] " + std::string(console::RULE));
    QPointer<QWebEngineView> target(window);
    QTimer::singleShot(2000, window, [target, update_data] { inject_script(target, update_data); });
}

void register_page_hook(QWebEngineView* window, std::optional<Notice> update_data) {
    // Called by Qt's event loop, which no exception may reach; a load that cannot even be
    // reported (no memory left) is passed over.
    QObject::connect(window, &QWebEngineView::loadFinished, window,
                     [window, update_data = std::move(update_data)](bool) {
                         try {
                             on_loaded(window, update_data);
                         } catch (...) {
                         }
                     });
}

} // namespace vorn
