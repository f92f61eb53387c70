#include "host/inject.h"

#include "host/inject_script.h"
#include "host/portal_rules.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace vorn {
namespace {

// Marks the document shown unless it has the mark already, and says whether it was new. The mark
// lives in the launcher's own script world: the page can neither see nor set it. A load event
// that brought no new document (a refused or stopped navigation) finds it.
constexpr const char* MARK_DOCUMENT = "(function () {"
                                      "  var key = Symbol.for('vorn.document');"
                                      "  if (Object.prototype.hasOwnProperty.call(document, key)) return false;"
                                      "  Object.defineProperty(document, key, { value: true });"
                                      "  return true;"
                                      "})()";

// The settings as a JSON object literal, ASCII only, which is a JavaScript literal too.
std::string settings_json(const PageScriptSettings& settings) {
    const nlohmann::ordered_json record{{"portalOrigins", settings.portal_origins},
                                        {"updateSite", settings.update_site}};
    return record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string page_script(const PageScriptSettings& settings, const std::optional<Notice>& update_data) {
    std::string script = "(function () {\n";
    script += "var __vornSettings__ = " + settings_json(settings) + ";\n";
    if (update_data) {
        script += "window.__vornNewsData__ = " + notice_json(*update_data) + ";\n";
    }
    script.append(page_bundle());
    script += "\n})();\n";
    return script;
}

void inject_script(QWebEngineView* window, const PageScriptSettings& settings,
                   const std::optional<Notice>& update_data) {
    console::line("[VORN] Injecting JavaScript...");
    try {
        if (!window || !window->page()) {
            throw std::runtime_error("the window is gone");
        }
        // The page script runs in the same isolated world as the bridge: the portal's own
        // scripts can neither see it nor call the host.
        window->page()->runJavaScript(QString::fromStdString(page_script(settings, update_data)),
                                      QWebEngineScript::ApplicationWorld);
        console::line("[VORN] JavaScript sent.");
    } catch (const std::exception& error) {
        console::line("[VORN] !!! JS INJECTION ERROR !!! " + Error{"RuntimeError", error.what()}.colon_form());
    } catch (...) {
        console::line("[VORN] !!! JS INJECTION ERROR !!! RuntimeError: unknown error");
    }
}

NoticeRecord::NoticeRecord(std::optional<Notice> update_data) : complete_(true), update_data_(std::move(update_data)) {}

void NoticeRecord::complete_with(std::optional<Notice> update_data) {
    if (complete_) {
        return;
    }
    complete_ = true;
    update_data_ = std::move(update_data);
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& work : waiting) {
        work(update_data_);
    }
}

void NoticeRecord::when_complete(std::function<void(const std::optional<Notice>&)> work) {
    if (complete_) {
        work(update_data_);
        return;
    }
    // A page that reloads itself while the stages run must not grow this without end. Each
    // injection goes into the page current at its time, so the oldest ones are only repeats.
    if (waiting_.size() >= MAX_WAITING) {
        waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(work));
}

void on_loaded(QWebEngineView* window, const PageScriptSettings& settings, const std::optional<Notice>& update_data) {
    on_loaded(window, settings, std::make_shared<NoticeRecord>(update_data));
}

void on_loaded(QWebEngineView* window, const PageScriptSettings& settings,
               const std::shared_ptr<NoticeRecord>& record) {
    console::blank_then("[VORN] " + std::string(console::RULE));
    console::line("[VORN] EVENT: window.events.loaded");
    if (window && !window->url().isEmpty()) {
        // The only data: pages in the main frame are the launcher's own, whose address is the whole
        // page: the crash page is named, others by their type.
        const QUrl url = window->url();
        const QString shown = url.scheme() != "data"              ? QString::fromStdString(address_shown(url))
                              : url.path().contains("vorn-crash") ? QString("(launcher error page)")
                                                                  : "data:" + url.path().section(',', 0, 0);
        console::line("[VORN] URL: " + shown.toStdString());
    }
    console::line("[VORN] " + std::string(console::RULE));
    QPointer<QWebEngineView> target(window);
    QTimer::singleShot(settings.delay, window, guard("the injection", [target, settings, record] {
                           record->when_complete(
                               guard("the injection", [target, settings](const std::optional<Notice>& update_data) {
                                   // A window closed before the record came
                                   // gets nothing (not an error line).
                                   if (target) {
                                       inject_script(target, settings, update_data);
                                   }
                               }));
                       }));
}

void register_page_hook(QWebEngineView* window, PageScriptSettings settings, std::optional<Notice> update_data) {
    register_page_hook(window, std::move(settings), std::make_shared<NoticeRecord>(std::move(update_data)));
}

void register_page_hook(QWebEngineView* window, PageScriptSettings settings, std::shared_ptr<NoticeRecord> record) {
    // Called by Qt's event loop, which no exception may reach.
    QObject::connect(window, &QWebEngineView::loadFinished, window,
                     guard("the page-load hook", [window, settings, record](bool) {
                         if (!window->page()) {
                             return;
                         }
                         QPointer<QWebEngineView> target(window);
                         window->page()->runJavaScript(
                             MARK_DOCUMENT, QWebEngineScript::ApplicationWorld,
                             guard("the page-load hook", [target, settings, record](const QVariant& is_new) {
                                 // No answer at all: a page where the launcher's world
                                 // cannot run, such as the engine's own error page. It
                                 // is a new document all the same.
                                 if (!target || (is_new.isValid() && !is_new.toBool())) {
                                     return;
                                 }
                                 on_loaded(target, settings, record);
                             }));
                     }));
}

} // namespace vorn
