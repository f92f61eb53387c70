// What happens when the renderer of the portal window dies: a reload, and after repeated crashes
// the launcher's own error page instead of another reload. A renderer that cannot even start
// is given a bounded number of tries; then no new one is started until the player asks, and a
// page of the launcher's own widgets says so.
#pragma once

#include "host/capped_lines.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace vorn {

class CrashRecovery : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { reload, error_page };

    // How many crashes within a minute are reloaded before the error page shows.
    static constexpr int RELOADS_PER_MINUTE = 2;
    static constexpr auto WINDOW = std::chrono::seconds(60);
    // A renderer that ends before any page finished loading in it did not start. After this many
    // within START_WINDOW, or after the error page's own renderer ended this many times within a
    // minute, no new one is started until the player asks for it.
    static constexpr int FAILED_STARTS = 5;
    static constexpr auto START_WINDOW = std::chrono::seconds(30);
    static constexpr int ERROR_PAGE_CRASHES = 3;
    // The most lines about crashes in one run; one closing line counts the rest.
    static constexpr int CRASH_LINES = 20;

    // Watches `page`'s renderer for as long as both live.
    explicit CrashRecovery(QWebEnginePage* page);
    ~CrashRecovery() override;

    // Counts a crash at `now`, forgetting those more than a minute before it.
    Action on_crash(Clock::time_point now);
    // The crashes within the last minute, as last counted.
    int recent_crashes() const { return static_cast<int>(crashes_.size()); }

    // Where the time of a crash comes from; tests move it.
    void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // While the error page shows, a reload (F5, Ctrl+R, the menu's) goes back to the last web
    // address the window showed instead; true when it took the reload over.
    bool take_over_reload();

    // Whether new renderers are held back, the start-failure page showing: then only the
    // player's Retry loads anything (the page's own timers and scripts are refused).
    bool holding_back() const { return holding_back_; }
    // The player's Retry (its button, F5, Ctrl+R): renderers may start again, with a new count.
    void retry();

private:
    void on_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
    void go_back_to_portal();
    void hold_back(const std::string& reason);
    void end_holding_back();

    QPointer<QWebEnginePage> page_;
    QUrl last_address_; // the last web address shown, which the error page leads back to
    bool on_error_page_ = false;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    std::deque<Clock::time_point> crashes_;
    std::deque<Clock::time_point> failed_starts_;
    std::deque<Clock::time_point> error_page_crashes_;
    bool renderer_ran_ = false; // a page finished loading since the renderer last ended
    bool holding_back_ = false;
    QPointer<QWidget> failure_page_;
    static std::string crash_lines_closing(long long left_out);
    CappedLines crash_lines_{CRASH_LINES, crash_lines_closing};
};

// The launcher's local page for a renderer that keeps crashing: a message and a Reload button
// that goes back to `address`. Self-contained: it loads nothing.
QString crash_page_html(const QUrl& address);

} // namespace vorn
