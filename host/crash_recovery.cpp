#include "host/crash_recovery.h"

#include "host/page_template.h"
#include "host/portal_rules.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <string>

namespace vorn {
namespace {

using Clock = CrashRecovery::Clock;

// Drops the times more than `window` before `now`, adds `now`, and gives the count.
int count_within(std::deque<Clock::time_point>& times, Clock::time_point now, Clock::duration window) {
    while (!times.empty() && now - times.front() > window) {
        times.pop_front();
    }
    times.push_back(now);
    return static_cast<int>(times.size());
}

// What the engine told of a renderer that did not start, in words for the console and the page.
std::string start_failure_reason(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
    switch (status) {
    case QWebEnginePage::AbnormalTerminationStatus:
        return "it ended at once, with status " + std::to_string(exit_code);
    case QWebEnginePage::CrashedTerminationStatus:
        return "it crashed at once";
    case QWebEnginePage::KilledTerminationStatus:
        return "it was killed at once";
    default:
        return "the system could not start it";
    }
}

// The start-failure page: the launcher's own widgets over the whole view, since no web page can
// show without a renderer. Its Retry button, F5 and Ctrl+R try again.
class StartFailurePage final : public QWidget {
public:
    StartFailurePage(QWidget* view, const std::string& reason, std::function<void()> retry)
        : QWidget(view), retry_(std::move(retry)) {
        setObjectName("vorn-start-failure");
        // The window's menu would offer the engine's own reload, Back and Forward here.
        setContextMenuPolicy(Qt::PreventContextMenu);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(0x1d, 0x14, 0x09));
        setPalette(colours);
        auto* box = new QWidget(this);
        box->setObjectName("vorn-start-failure-box");
        box->setStyleSheet("#vorn-start-failure-box { background: #f9d77b; border: 2px solid #8b641e; "
                           "border-radius: 13px; } QLabel { color: #241600; }"
                           "QPushButton { font-weight: bold; padding: 10px 28px; }");
        box->setMaximumWidth(460);
        auto* title = new QLabel("VORNHALD", box);
        title->setAlignment(Qt::AlignCenter);
        auto* message = new QLabel(
            QString::fromStdString("The game portal cannot be shown: the browser engine's page process does not "
                                   "start (" +
                                   reason +
                                   "). A damaged installation, or a security program that blocks the launcher's "
                                   "helper program, can do this."),
            box);
        message->setObjectName("vorn-start-failure-message");
        message->setWordWrap(true);
        message->setTextFormat(Qt::PlainText);
        message->setAlignment(Qt::AlignCenter);
        auto* button = new QPushButton("Retry", box);
        button->setObjectName("vorn-start-failure-retry");
        connect(button, &QPushButton::clicked, this, guard("the start-failure page", [this] { retry_(); }));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(22, 14, 22, 18);
        inner->setSpacing(14);
        inner->addWidget(title);
        inner->addWidget(message);
        inner->addWidget(button, 0, Qt::AlignCenter);
        auto* outer = new QVBoxLayout(this);
        outer->addStretch();
        outer->addWidget(box, 0, Qt::AlignCenter);
        outer->addStretch();
        view->installEventFilter(this);
        setGeometry(view->rect());
        show();
        raise();
        // The view has no page widget of its own to take the keys now: they come here.
        view->setFocusProxy(button);
        button->setFocus();
    }

    // Unless the engine has given the view a page widget again meanwhile.
    ~StartFailurePage() override {
        if (QWidget* view = parentWidget(); view != nullptr && isAncestorOf(view->focusProxy())) {
            view->setFocusProxy(nullptr);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return QWidget::eventFilter(watched, event);
    }

    // F5 and Ctrl+R are the window's reload keys; here they are the page's own Retry.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && is_retry_key(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && is_retry_key(static_cast<QKeyEvent*>(event))) {
            guarded("the start-failure page", retry_);
            return true;
        }
        return QWidget::event(event);
    }

private:
    static bool is_retry_key(const QKeyEvent* key) {
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        return (key->key() == Qt::Key_F5 && modifiers == Qt::NoModifier) ||
               (key->key() == Qt::Key_R && modifiers == Qt::ControlModifier);
    }

    std::function<void()> retry_;
};

} // namespace

CrashRecovery::CrashRecovery(QWebEnginePage* page) : page_(page) {
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            guard("the crash recovery", [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
                on_terminated(status, exit_code);
            }));
    // The error page's own address is data:, so whatever crashes after it, the way back is kept.
    connect(page, &QWebEnginePage::urlChanged, this, guard("the crash recovery", [this](const QUrl& url) {
                if (!origin_of(url).empty()) {
                    last_address_ = url;
                    on_error_page_ = false;
                }
            }));
    connect(page, &QWebEnginePage::loadFinished, this, guard("the crash recovery", [this](bool ok) {
                if (ok) {
                    renderer_ran_ = true;
                    // Something else got a renderer going after all (the menu's Back, say).
                    if (holding_back_) {
                        end_holding_back();
                    }
                }
            }));
}

CrashRecovery::~CrashRecovery() {
    guarded("the crash recovery", [this] { crash_lines_.close(); });
}

bool CrashRecovery::take_over_reload() {
    // While renderers are held back, only the start-failure page's Retry loads: the engine
    // reloads a page by itself too.
    if (holding_back_) {
        return true;
    }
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
    QTimer::singleShot(0, page_, guard("the crash recovery", [page = page_, address = last_address_] {
                           if (page) {
                               page->setUrl(address);
                           }
                       }));
}

CrashRecovery::Action CrashRecovery::on_crash(Clock::time_point now) {
    count_within(crashes_, now, WINDOW);
    return recent_crashes() <= RELOADS_PER_MINUTE ? Action::reload : Action::error_page;
}

std::string CrashRecovery::crash_lines_closing(long long left_out) {
    return "[VORN] " + std::to_string(left_out) + " more lines about the page stopping were left out.";
}

void CrashRecovery::on_terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
    if (status == QWebEnginePage::NormalTerminationStatus || !page_ || holding_back_) {
        return;
    }
    const auto now = clock_();
    const bool started = renderer_ran_;
    renderer_ran_ = false;
    if (!started && count_within(failed_starts_, now, START_WINDOW) >= FAILED_STARTS) {
        hold_back(start_failure_reason(status, exit_code));
        return;
    }
    // The error page's renderer ending again and again is no better than one that cannot start.
    if (started && on_error_page_ && count_within(error_page_crashes_, now, WINDOW) >= ERROR_PAGE_CRASHES) {
        hold_back("it keeps crashing");
        return;
    }
    if (on_crash(now) == Action::reload) {
        crash_lines_.line("[VORN] The page stopped unexpectedly; reloading it.");
        if (on_error_page_) {
            go_back_to_portal();
        } else {
            QTimer::singleShot(0, page_, guard("the crash recovery", [page = page_] {
                                   if (page) {
                                       page->triggerAction(QWebEnginePage::Reload);
                                   }
                               }));
        }
        return;
    }
    crash_lines_.line("[VORN] The page stopped unexpectedly again.");
    crash_lines_.line("[VORN] It stopped " + std::to_string(recent_crashes()) +
                      " times within a minute; showing the launcher's error page instead of reloading.");
    on_error_page_ = true;
    QTimer::singleShot(0, page_, guard("the crash recovery", [page = page_, address = last_address_] {
                           if (page) {
                               page->setHtml(crash_page_html(address));
                           }
                       }));
}

void CrashRecovery::hold_back(const std::string& reason) {
    holding_back_ = true;
    crash_lines_.close();
    console::line("[VORN] The browser engine's page process cannot start (" + reason +
                  "); showing the launcher's error page. Retry, F5 or Ctrl+R tries again.");
    QWebEngineView* view = QWebEngineView::forPage(page_);
    if (view != nullptr && !failure_page_) {
        failure_page_ = new StartFailurePage(view, reason, [this] { retry(); });
    }
}

void CrashRecovery::end_holding_back() {
    holding_back_ = false;
    failed_starts_.clear();
    error_page_crashes_.clear();
    if (failure_page_) {
        failure_page_->hide();
        failure_page_->deleteLater();
    }
}

void CrashRecovery::retry() {
    if (!holding_back_ || !page_) {
        return;
    }
    end_holding_back();
    on_error_page_ = false;
    console::line("[VORN] Trying the page again.");
    const QUrl address = !last_address_.isEmpty() ? last_address_ : page_->requestedUrl();
    page_->setUrl(address);
}

QString crash_page_html(const QUrl& address) {
    static const QString html = local_page(
        QLatin1String("vorn-crash"), QLatin1String(R"CSS(
#vorn-crash-message { margin: 18px 22px; font-size: 15px; }
)CSS"),
        QLatin1String(R"HTML(<p id="vorn-crash-message">The game portal stopped working several times in a row.</p>
@RELOAD@)HTML"));
    // The address goes only into the link, escaped for it; placeholders are filled in one pass.
    const QString target = url_attribute(address);
    return fill_template(
        html, {{QLatin1String("RELOAD"),
                target.isEmpty() ? QString() : R"(<a id="vorn-crash-reload" href=")" + target + R"(">Reload</a>)"}});
}

} // namespace vorn
