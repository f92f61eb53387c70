// What happens when the renderer of the portal window dies: a reload, and after repeated crashes
// the launcher's own error page instead of another reload.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>
#include <deque>
#include <functional>

namespace vorn {

class CrashRecovery : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { reload, error_page };

    // How many crashes within a minute are reloaded before the error page shows.
    static constexpr int RELOADS_PER_MINUTE = 2;
    static constexpr auto WINDOW = std::chrono::seconds(60);

    // Watches `page`'s renderer for as long as both live.
    explicit CrashRecovery(QWebEnginePage* page);

    // Counts a crash at `now`, forgetting those more than a minute before it.
    Action on_crash(Clock::time_point now);
    // The crashes within the last minute, as last counted.
    int recent_crashes() const { return static_cast<int>(crashes_.size()); }

    // Where the time of a crash comes from; tests move it.
    void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // While the error page shows, a reload (F5, Ctrl+R, the menu's) goes back to the last web
    // address the window showed instead; true when it took the reload over.
    bool take_over_reload();

private:
    void on_terminated(QWebEnginePage::RenderProcessTerminationStatus status);
    void go_back_to_portal();

    QPointer<QWebEnginePage> page_;
    QUrl last_address_; // the last web address shown, which the error page leads back to
    bool on_error_page_ = false;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    std::deque<Clock::time_point> crashes_;
};

// The launcher's local page for a renderer that keeps crashing: a message and a Reload button
// that goes back to `address`. Self-contained: it loads nothing.
QString crash_page_html(const QUrl& address);

} // namespace vorn
