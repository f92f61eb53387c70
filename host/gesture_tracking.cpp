#include "host/gesture_tracking.h"

#include "host/launcher_script.h"
#include "host/script_literal.h"
#include "platform/boundary.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace vorn {
namespace {

// Notes the link (an <a> or <area> with an address) that the player last clicked with the
// pointer in this document, and when, out of reach of the page's own scripts: isTrusted cannot be
// faked, and these listeners come first. The address counts as it was at the click's pointer
// down, before any script of the page could change it: a link whose address changed between
// pointer down and click is not noted. A click that activates a link from the keyboard has no
// pointer (detail 0) and is not noted. The event is kept to see later whether the page cancelled
// the link's own navigation.
constexpr const char* GESTURE_WATCH = R"JS(
(function () {
    "use strict";
    var key = Symbol.for("vorn.clicked-link");
    var link_of = function (event) {
        return event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    };
    var down = null;
    window.addEventListener("pointerdown", function (event) {
        var target = link_of(event);
        down = event.isTrusted && target ? { link: target, href: target.href } : null;
    }, true);
    var note = function (event) {
        var target = link_of(event);
        var seen = down;
        down = null;
        window[key] = event.isTrusted && event.detail > 0 && target && seen && seen.link === target &&
            seen.href === target.href ? { href: seen.href, at: performance.now(), event: event } : null;
    };
    // auxclick: a middle click opens a link in a new tab.
    window.addEventListener("click", note, true);
    window.addEventListener("auxclick", note, true);
})();
)JS";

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
    page->scripts().insert(launcher_script("vorn-gestures", GESTURE_WATCH));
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
