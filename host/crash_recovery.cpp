#include "host/crash_recovery.h"

#include "host/page_template.h"
#include "host/portal_rules.h"
#include "platform/console.h"

#include <QTimer>

#include <string>

namespace vorn {

CrashRecovery::CrashRecovery(QWebEnginePage* page) : page_(page) {
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { on_terminated(status); });
    // The error page's own address is data:, so whatever crashes after it, the way back is kept.
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (!origin_of(url).empty()) {
            last_address_ = url;
            on_error_page_ = false;
        }
    });
}

bool CrashRecovery::take_over_reload() {
    if (!on_error_page_ || !page_) {
        return false;
    }
    go_back_to_portal();
    return true;
}

void CrashRecovery::go_back_to_portal() {
    if (last_address_.isEmpty()) {
        return;
    }
    QTimer::singleShot(0, page_, [page = page_, address = last_address_] { page->setUrl(address); });
}

CrashRecovery::Action CrashRecovery::on_crash(Clock::time_point now) {
    while (!crashes_.empty() && now - crashes_.front() > WINDOW) {
        crashes_.pop_front();
    }
    crashes_.push_back(now);
    return recent_crashes() <= RELOADS_PER_MINUTE ? Action::reload : Action::error_page;
}

void CrashRecovery::on_terminated(QWebEnginePage::RenderProcessTerminationStatus status) {
    if (status == QWebEnginePage::NormalTerminationStatus || !page_) {
        return;
    }
    if (on_crash(clock_()) == Action::reload) {
        console::line("[VORN] The page stopped unexpectedly; reloading it.");
        if (on_error_page_) {
            go_back_to_portal();
        } else {
            QTimer::singleShot(0, page_, [page = page_] { page->triggerAction(QWebEnginePage::Reload); });
        }
        return;
    }
    console::line("[VORN] The page stopped unexpectedly again.");
    console::line("[VORN] It stopped " + std::to_string(recent_crashes()) +
                  " times within a minute; showing the launcher's error page instead of reloading.");
    on_error_page_ = true;
    QTimer::singleShot(0, page_, [page = page_, address = last_address_] { page->setHtml(crash_page_html(address)); });
}

QString crash_page_html(const QUrl& address) {
    static const QString html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Vornhald - Launcher</title>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<style>
body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #1d1409; font-family: "Segoe UI", Arial, sans-serif; color: #241600; }
#vorn-crash { width: 420px; border-radius: 13px; overflow: hidden; border: 2px solid #8b641e;
  background: linear-gradient(145deg, #f9d77b, #d89b27); box-shadow: 0 10px 30px rgba(0, 0, 0, .5); text-align: center; }
#vorn-crash-header { padding: 9px 14px; border-bottom: 1px solid rgba(80, 50, 0, .35); font-size: 12px;
  font-weight: 700; letter-spacing: 1.2px; text-transform: uppercase; color: #493000; }
#vorn-crash p { margin: 18px 22px; font-size: 15px; }
#vorn-crash-reload { display: block; padding: 16px; font-size: 17px; font-weight: 700; color: #241600;
  text-decoration: none; background: linear-gradient(180deg, #ffe49a 0%, #ffc34e 48%, #eaa323 100%); }
</style></head><body>
<div id="vorn-crash"><div id="vorn-crash-header">Vornhald</div>
<p id="vorn-crash-message">The game portal stopped working several times in a row.</p>
@RELOAD@</div></body></html>
)HTML";
    // The address goes only into the link, escaped for it; placeholders are filled in one pass.
    const QString target = url_attribute(address);
    return fill_template(
        html, {{QLatin1String("RELOAD"),
                target.isEmpty() ? QString() : R"(<a id="vorn-crash-reload" href=")" + target + R"(">Reload</a>)"}});
}

} // namespace vorn
