#include "host/gesture_tracking.h"

#include "host/launcher_script.h"
#include "host/script_literal.h"
#include "platform/boundary.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace vorn {
namespace {

// Whether the player clicked, within the last second, a link to exactly `url` whose navigation
// the page let go ahead; the click then counts once.
QString clicked_link_query(const QUrl& url) {
    return "(function (address) {"
           "  var key = Symbol.for('vorn.clicked-link');"
           "  var link = window[key];"
           "  if (!link || performance.now() - link.at > 1000 || link.event.defaultPrevented) return false;"
           "  var same = false;"
           "  try { same = new URL(link.href).href === new URL(address).href; } catch (e) {}"
           "  if (same) window[key] = null;"
           "  return same;"
           "})(" +
           script_literal(url) + ")";
}

// The page script keeps the notice link last clicked under its symbol on the document, in its own
// script world.
QString notice_link_query(const QUrl& url) {
    return "(function (address) {"
           "  var state = document[Symbol.for('vorn.launcher')];"
           "  var link = state && state.noticeLink;"
           "  if (!link || performance.now() - link.at > 1000) return false;"
           "  try { return new URL(link.href).href === new URL(address).href; } catch (e) { return false; }"
           "})(" +
           script_literal(url) + ")";
}

} // namespace

GestureTracking::GestureTracking(QWebEnginePage* page) : page_(page) {
    // The watch of the links the player clicks (scripts/gesture_watch.js), before any page script.
    page->scripts().insert(launcher_script("vorn-gestures", script_resource(":/vorn/scripts/gesture_watch.js")));
}

void GestureTracking::ask_clicked_link(const QUrl& url, std::function<void(bool)> then) const {
    ask(clicked_link_query(url), std::move(then));
}

void GestureTracking::ask_notice_link(const QUrl& url, std::function<void(bool)> then) const {
    ask(notice_link_query(url), std::move(then));
}

void GestureTracking::ask(const QString& question, std::function<void(bool)> then) const {
    if (!page_) {
        return;
    }
    page_->runJavaScript(
        question, QWebEngineScript::ApplicationWorld,
        guard("a page's answer on a click", [page = page_, then = std::move(then)](const QVariant& answer) {
            if (page) {
                then(answer.toBool());
            }
        }));
}

} // namespace vorn
