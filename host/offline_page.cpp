/*
 * Watches the main page's loads, puts a locally built page in place of one that cannot be reached,
 * and keeps trying the failed address. A started web load records its address and starts the
 * answer timer; progress past 10 % or the load's end stops that timer. An unreachable failure or a
 * timeout picks the message, builds the page and queues it for display, while the retry timer
 * later sends the recorded address to the engine again. The local page's own loads come back
 * through the same signal, so they are told apart by scheme and by two flags. A web page that
 * loads successfully ends the cycle.
 */
#include "host/offline_page.h"

#include "host/page_template.h"
#include "host/portal_rules.h"
#include "platform/boundary.h"
#include "platform/console.h"

#include <QRegularExpression>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <array>

namespace vorn {
namespace {

using Info = QWebEngineLoadingInfo;

// The engine's network error codes that this page tells apart.
constexpr int ERR_ABORTED = -3;
constexpr int ERR_TIMED_OUT = -7;
constexpr int ERR_NETWORK_CHANGED = -21;
constexpr int ERR_INTERNET_DISCONNECTED = -106;
constexpr int ERR_CONNECTION_TIMED_OUT = -118;

// Failures of the connection itself. An answer with an error status (the portal's own error page)
// and a load that was stopped or turned away are not: those pages stay as they are.
bool is_unreachable(const QWebEngineLoadingInfo& info) {
    // The internal domain mixes many causes, so its code decides: -7 and -21 count as unreachable,
    // while an aborted load (-3) gives false and brings up no offline page.
    switch (info.errorDomain()) {
    case Info::ConnectionErrorDomain:
    case Info::CertificateErrorDomain:
    case Info::DnsErrorDomain:
    case Info::HttpErrorDomain:
    case Info::FtpErrorDomain:
        return true;
    case Info::InternalErrorDomain:
        return info.errorCode() == ERR_TIMED_OUT || info.errorCode() == ERR_NETWORK_CHANGED;
    default:
        return false;
    }
}

// setHtml() loads its content through a data: address, so that scheme marks the offline page. It
// matches every data: address, whoever started the load.
bool is_own_page(const QUrl& url) {
    return url.scheme() == QLatin1String("data");
}

// Named character references that a notice may use; any other "&" stays as it stands.
QString decoded_reference(const QString& name) {
    // Names match in lower case only: "amp" gives '&', "AMP" falls through to the empty result.
    static const std::array<std::pair<const char*, char16_t>, 6> named{
        {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00a0'}}};
    for (const auto& [text, value] : named) {
        if (name == QLatin1String(text)) {
            return QString(QChar(value));
        }
    }
    if (name.startsWith(u'#')) {
        bool ok = false;
        // Both number forms work: "#65" and "#x41" each give 'A'. Trailing letters or an empty
        // number leave ok false.
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                    : name.mid(1).toUInt(&ok, 10);
        // Zero, the surrogate range and values past U+10FFFF are not characters, so they are
        // refused. An accepted value above U+FFFF becomes two QChars.
        if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            const char32_t character = code;
            return QString::fromUcs4(&character, 1);
        }
    }
    // Empty means "not a reference"; notice_as_text() then keeps the '&' as plain text.
    return QString();
}

} // namespace

// The domain is looked at before the code, so a DNS, certificate or HTTP failure keeps its own
// words whatever the code. Connection and internal failures fall through to the codes, and
// anything unlisted gets the general sentence.
QString offline_message(int error_domain, int error_code, bool on_portal) {
    const QString place = on_portal ? QStringLiteral("The game portal") : QStringLiteral("The site");
    switch (error_domain) {
    case Info::DnsErrorDomain:
        return place + "'s address could not be found. Check your internet connection.";
    case Info::CertificateErrorDomain:
        return place + "'s secure connection could not be checked, so the launcher did not open it.";
    case Info::HttpErrorDomain:
        return place + " sent an answer that could not be read.";
    default:
        break;
    }
    if (error_code == ERR_TIMED_OUT || error_code == ERR_CONNECTION_TIMED_OUT) {
        return place + " did not answer in time.";
    }
    if (error_code == ERR_INTERNET_DISCONNECTED || error_code == ERR_NETWORK_CHANGED) {
        return "There is no internet connection.";
    }
    return place + " cannot be reached. Check your internet connection, or try again later.";
}

// One pass collects plain text, and escaping comes last. A notice with "&lt;b&gt;" is thus decoded
// to "<b>" and then escaped again, so it shows as those characters and does not become a tag. The
// limit counts characters before escaping.
QString notice_as_text(const QString& markup, qsizetype max_characters) {
    QString text;
    qsizetype at = 0;
    while (at < markup.size() && text.size() < max_characters) {
        const QChar c = markup[at];
        if (c == u'<') {
            const qsizetype end = markup.indexOf(u'>', at);
            // A '<' with no '>' after it drops the rest of the notice.
            if (end < 0) {
                break;
            }
            const QString tag = markup.mid(at + 1, end - at - 1).trimmed().toLower();
            static const QRegularExpression name_end(QStringLiteral("[\\s/>]"));
            // Splitting at spaces and slashes, with empty pieces skipped, gives one name for every
            // form: "br", "br /" and "/br" all yield "br".
            const QString name = tag.section(name_end, 0, 0, QString::SectionSkipEmpty);
            at = end + 1;
            if (name == QLatin1String("script") || name == QLatin1String("style")) {
                // The content of a script or style goes with its tag. The scan resumes at the
                // closing tag, which the next round drops like any other; without one, the rest of
                // the text is skipped.
                if (!tag.startsWith(u'/')) {
                    const qsizetype close = markup.indexOf("</" + name, at, Qt::CaseInsensitive);
                    at = close < 0 ? markup.size() : close;
                }
                continue;
            }
            static const QStringList breaks{"br", "p", "div", "li", "tr", "h1", "h2", "h3", "h4"};
            // Neighbouring breaks collapse: "</p><p>" adds one line break, not two.
            if (breaks.contains(name) && !text.endsWith(u'\n')) {
                text += u'\n';
            }
            continue;
        }
        if (c == u'&') {
            const qsizetype end = markup.indexOf(u';', at);
            // A reference has at most nine characters between '&' and ';', which fits "#x10FFFF".
            // The bound keeps an '&' in ordinary prose from pairing with a distant semicolon.
            if (end > at && end - at <= 10) {
                const QString value = decoded_reference(markup.mid(at + 1, end - at - 1));
                if (!value.isEmpty()) {
                    text += value;
                    at = end + 1;
                    continue;
                }
            }
        }
        text += c;
        ++at;
    }
    // Cut before escaping, so that the limit cannot split an escape such as "&lt;". The <br> tags
    // go in after it, or they would be escaped too.
    text = text.left(max_characters).trimmed();
    return text.toHtmlEscaped().replace(u'\n', QLatin1String("<br>"));
}

QString site_shown(const QUrl& address) {
    // The encoded host, so that a look-alike in other scripts shows as what it is; a long one is
    // cut from the left, keeping the end that names the site.
    QString site = address.host(QUrl::FullyEncoded);
    // QUrl gives -1 when the address names no port, and the site is then shown without one.
    if (address.port() != -1) {
        site += u':' + QString::number(address.port());
    }
    constexpr qsizetype MAX_SITE = 60;
    if (site.size() > MAX_SITE) {
        // The ellipsis takes one of the 60 places: a site of 80 characters keeps its last 59, port
        // included.
        site = QString::fromUtf8("\u2026") + site.right(MAX_SITE - 1);
    }
    return site;
}

QString offline_page_html(const QString& message, const QUrl& address, const std::optional<Notice>& notice,
                          std::chrono::milliseconds retry_every, const QUrl& home) {
    static const QString html = local_page(QLatin1String("vorn-offline"), QLatin1String(R"CSS(
#vorn-offline-message { margin: 18px 22px 10px; font-size: 15px; }
#vorn-offline-site { margin: 0 22px 10px; font-size: 13px; font-weight: 700; overflow-wrap: anywhere; }
#vorn-offline-hint { margin: 0 22px 14px; font-size: 12px; color: #4a3300; }
#vorn-offline-back { border-top: 1px solid rgba(80, 50, 0, .35); }
#vorn-offline-notice { min-height: 0; overflow: auto; margin: 0; padding: 12px 22px 16px; text-align: left;
  border-top: 1px solid rgba(80, 50, 0, .35); background: rgba(255, 246, 214, .55); font-size: 14px; }
#vorn-offline-notice h2 { margin: 0 0 6px; font-size: 14px; text-transform: uppercase; letter-spacing: .8px; }
)CSS"),
                                           QLatin1String(R"HTML(<p id="vorn-offline-message">@MESSAGE@</p>@SITE@
<p id="vorn-offline-hint">The launcher tries again every @SECONDS@ seconds. F5 or Ctrl+R tries now.</p>
@RETRY@@BACK@@NOTICE@)HTML"));
    QString notice_html;
    // Without a notice the placeholder is filled with nothing. The title is cut to 200 characters
    // before it is escaped.
    if (notice) {
        notice_html = R"(<div id="vorn-offline-notice"><h2>)" +
                      html_text(QString::fromStdString(notice->title).left(200)) + "</h2><p>" +
                      notice_as_text(QString::fromStdString(notice->content)) + "</p></div>";
    }
    // The failed address goes only into the Retry link; off the portal, its site is named as text.
    const QString retry = url_attribute(address);
    // An empty home leaves out both the link back and the line naming the site; show() passes one
    // for portal addresses.
    const QString back = home.isEmpty() ? QString() : url_attribute(home);
    // Whole seconds, rounded down: 1500 ms reads as 1, and 500 ms would give 0, which is raised to
    // 1 below.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry_every).count();
    return fill_template(
        html,
        {{QLatin1String("MESSAGE"), html_text(message)},
         {QLatin1String("SITE"),
          back.isEmpty() ? QString() : R"(<p id="vorn-offline-site">)" + html_text(site_shown(address)) + "</p>"},
         {QLatin1String("SECONDS"), QString::number(std::max<long long>(seconds, 1))},
         {QLatin1String("RETRY"),
          retry.isEmpty() ? QString() : R"(<a id="vorn-offline-retry" href=")" + retry + R"(">Retry</a>)"},
         {QLatin1String("BACK"),
          back.isEmpty() ? QString() : R"(<a id="vorn-offline-back" href=")" + back + R"(">Back to the portal</a>)"},
         {QLatin1String("NOTICE"), notice_html}});
}

// The page is the parent, so this object goes when the page does; page_ is a QPointer and turns
// null by itself.
OfflinePage::OfflinePage(QWebEnginePage* page, std::optional<Notice> notice, OfflineTimes times,
                         std::function<bool(const QUrl&)> on_portal, QUrl home)
    : QObject(page), page_(page), notice_(std::move(notice)), times_(times), on_portal_(std::move(on_portal)),
      home_(std::move(home)) {
    answer_timer_.setSingleShot(true);
    answer_timer_.setInterval(times_.answer_within);
    connect(&answer_timer_, &QTimer::timeout, this, guard("the offline page", [this] { on_no_answer(); }));
    // Single shot: the wait starts anew from each failure, so a slow attempt is not interrupted by
    // the next one.
    retry_timer_.setSingleShot(true);
    retry_timer_.setInterval(times_.retry_every);
    connect(&retry_timer_, &QTimer::timeout, this, guard("the offline page", [this] { retry(); }));
    // The engine starts every load at 10 %; more means that an answer came and the page is being
    // drawn, however long the rest of it takes.
    connect(page, &QWebEnginePage::loadProgress, this, guard("the offline page", [this](int percent) {
                if (percent > 10) {
                    answer_timer_.stop();
                }
            }));
    connect(page, &QWebEnginePage::loadingChanged, this,
            guard("the offline page", [this](const QWebEngineLoadingInfo& info) { on_loading(info); }));
}

// Stopping the timer first keeps a retry by hand from being followed by the one already pending.
// shown_ stays set until a web page has loaded, and the new load comes back through on_loading()
// as a start.
void OfflinePage::retry() {
    retry_timer_.stop();
    if (page_ && address_.isValid()) {
        page_->setUrl(address_);
    }
}

void OfflinePage::on_loading(const QWebEngineLoadingInfo& info) {
    const bool own = is_own_page(info.url());
    // An address with no site (about:, blob:) is the navigation rules' to refuse; the offline
    // page is for web pages that cannot be reached.
    if (!own && origin_of(info.url()).empty()) {
        return;
    }
    switch (info.status()) {
    case Info::LoadStartedStatus:
        if (own) {
            // The offline page loading again, not for being shown: F5, Ctrl+R or the menu's Reload.
            if (shown_ && !showing_) {
                QTimer::singleShot(0, this, guard("the offline page", [this] { retry(); }));
            }
            return;
        }
        // Recorded at the start because a timeout brings no load information: retry(), the message
        // and the console line all work from this address.
        address_ = info.url();
        answer_timer_.start();
        return;
    case Info::LoadSucceededStatus:
        if (own) {
            showing_ = false;
            return;
        }
        answer_timer_.stop();
        // Clearing shown_ also cancels a page that show() has queued but not yet set.
        if (shown_) {
            shown_ = false;
            retry_timer_.stop();
        }
        return;
    case Info::LoadFailedStatus:
        if (own) {
            showing_ = false;
            return;
        }
        answer_timer_.stop();
        if (is_unreachable(info)) {
            console::line(failed_place() + " could not be loaded (" + info.errorString().toStdString() +
                          "); showing the launcher's offline page.");
            show(offline_message(info.errorDomain(), info.errorCode(), on_portal()));
        } else if (shown_) {
            // The retry timer has fired or been stopped by now; without a new start, an aborted
            // attempt would end the automatic retries.
            retry_timer_.start();
        }
        return;
    case Info::LoadStoppedStatus:
        if (!own) {
            answer_timer_.stop();
        }
        return;
    }
}

void OfflinePage::on_no_answer() {
    if (!page_) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(times_.answer_within).count();
    console::line(failed_place() + " did not answer within " + std::to_string(seconds) +
                  " seconds; showing the launcher's offline page.");
    // The pending load is stopped before the offline page is queued, or its late answer could
    // replace that page.
    page_->triggerAction(QWebEnginePage::Stop);
    show(offline_message(Info::ConnectionErrorDomain, ERR_CONNECTION_TIMED_OUT, on_portal()));
}

// The HTML is built at once from the current address and notice, and set later. A notice that
// arrives in between appears the next time the page is built.
void OfflinePage::show(const QString& message) {
    shown_ = true;
    retry_timer_.start();
    const QString html =
        offline_page_html(message, address_, notice_, times_.retry_every, on_portal() ? QUrl() : home_);
    // Not inside the engine's own signal: the failed load finishes first.
    QTimer::singleShot(0, this, guard("the offline page", [this, html] {
                           if (page_ && shown_) {
                               // Set before setHtml(), so that on_loading() takes the start that
                               // follows for this display and not for a reload, which would
                               // trigger an immediate retry.
                               showing_ = true;
                               page_->setHtml(html);
                           }
                       }));
}

} // namespace vorn
