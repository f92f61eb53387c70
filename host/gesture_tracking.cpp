#include "host/gesture_tracking.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace vorn {
namespace {

// Notes the time of every real click and key press, out of reach of the page's own scripts
// (isTrusted cannot be faked, and this listener comes first).
constexpr const char* GESTURE_WATCH = R"JS(
(function () {
    "use strict";
    var mark = function (event) { if (event.isTrusted) window.__vornLastGesture = performance.now(); };
    ["click", "auxclick", "keydown"].forEach(function (type) { window.addEventListener(type, mark, true); });
})();
)JS";
constexpr const char* GESTURE_QUERY =
    "typeof window.__vornLastGesture === 'number' && performance.now() - window.__vornLastGesture < 1000";

// The page script keeps the notice link last clicked under its symbol on the document, in its own
// script world.
QString notice_link_query(const QUrl& url) {
    const QString address =
        QString::fromUtf8(QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact));
    return "(function (address) {"
           "  var state = document[Symbol.for('vorn.launcher')];"
           "  var link = state && state.noticeLink;"
           "  if (!link || performance.now() - link.at > 1000) return false;"
           "  try { return new URL(link.href).href === new URL(address).href; } catch (e) { return false; }"
           "}).apply(null, " +
           address + ")";
}

} // namespace

GestureTracking::GestureTracking(QWebEnginePage* page) : page_(page) {
    QWebEngineScript watch;
    watch.setName("vorn-gestures");
    watch.setSourceCode(GESTURE_WATCH);
    watch.setWorldId(QWebEngineScript::ApplicationWorld);
    watch.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watch.setRunsOnSubFrames(false);
    page->scripts().insert(watch);
}

void GestureTracking::ask_recent_gesture(std::function<void(bool)> then) const {
    ask(GESTURE_QUERY, std::move(then));
}

void GestureTracking::ask_notice_link(const QUrl& url, std::function<void(bool)> then) const {
    ask(notice_link_query(url), std::move(then));
}

void GestureTracking::ask(const QString& question, std::function<void(bool)> then) const {
    if (!page_) {
        return;
    }
    page_->runJavaScript(question, QWebEngineScript::ApplicationWorld,
                         [page = page_, then = std::move(then)](const QVariant& answer) {
                             if (page) {
                                 then(answer.toBool());
                             }
                         });
}

} // namespace vorn
