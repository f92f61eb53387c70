// The launcher's own page for a portal that cannot be reached: shown instead of the engine's when
// the main page's load fails or gets no answer in time, with the notice, a Retry and a retry by
// itself while it is shown.
#pragma once

#include "update/notice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QWebEngineLoadingInfo;
class QWebEnginePage;

namespace vorn {

struct OfflineTimes {
    // A top-level load that has not ended by then counts as a portal that does not answer.
    std::chrono::milliseconds answer_within{30000};
    // While the page is shown, the portal is tried again this often.
    std::chrono::milliseconds retry_every{15000};
};

// The plain words for a failed load, by the engine's error domain and code: of the game portal,
// or of a site off it (`on_portal` false).
QString offline_message(int error_domain, int error_code, bool on_portal = true);

// The notice as text: every tag dropped, line breaks kept, everything else escaped; at most
// `max_characters` of it. Markup from the update site must not reach a local page as markup.
QString notice_as_text(const QString& markup, qsizetype max_characters = 4000);

// The page itself: self-contained, it loads nothing; Retry goes to `address` (a web address only).
// With a `home`, for a site off the portal, it names the site as text and offers "Back to the
// portal" to `home`.
QString offline_page_html(const QString& message, const QUrl& address, const std::optional<Notice>& notice,
                          std::chrono::milliseconds retry_every, const QUrl& home = {});

// How the page names a site: its encoded host and port, a long one cut from the left.
QString site_shown(const QUrl& address);

class OfflinePage : public QObject {
    Q_OBJECT
public:
    // `on_portal` tells the portal's addresses from other sites', for the words of the page and
    // the console line; without it every address counts as the portal's. `home` is where "Back to
    // the portal" goes from a site off it.
    OfflinePage(QWebEnginePage* page, std::optional<Notice> notice, OfflineTimes times = {},
                std::function<bool(const QUrl&)> on_portal = {}, QUrl home = {});

    // The notice shown from now on: it may arrive after the page was made.
    void set_notice(std::optional<Notice> notice) { notice_ = std::move(notice); }
    bool shown() const { return shown_; }
    // Loads the address that failed again.
    void retry();

private:
    void on_loading(const QWebEngineLoadingInfo& info);
    void on_no_answer();
    void show(const QString& message);
    bool on_portal() const { return !on_portal_ || on_portal_(address_); }
    // How the console line names what failed.
    std::string failed_place() const { return on_portal() ? "[VORN] The portal" : "[VORN] A page off the portal"; }

    QPointer<QWebEnginePage> page_;
    std::optional<Notice> notice_;
    OfflineTimes times_;
    std::function<bool(const QUrl&)> on_portal_;
    QUrl home_;
    QTimer answer_timer_;
    QTimer retry_timer_;
    QUrl address_;         // the top-level address loading, or the one that failed
    bool shown_ = false;   // the offline page is what the window shows
    bool showing_ = false; // ... and its own load has not ended yet
};

} // namespace vorn
