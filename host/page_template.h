// The launcher's own local pages (offline, crash): one card that both show, made into a template
// of each page, which is then filled. Each value is escaped for where it goes, and every
// placeholder is filled in one pass, so that no value, which may hold a page's text, is ever read
// again as a placeholder or as markup.
#pragma once

#include <QString>
#include <QUrl>

#include <initializer_list>
#include <utility>

namespace vorn {

// For text between tags and for an attribute in double or single quotes.
inline QString html_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A web address for an href: percent-encoded, then escaped for the attribute; empty for anything
// but http and https with a host (no javascript:, data: or the like on the launcher's page).
inline QString url_attribute(const QUrl& url) {
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return QString();
    }
    return html_text(url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo));
}

// A page of the launcher's own: the card that each of them shows, headed "Vornhald", whose links
// are its buttons. `card` is the card's id (its header's is `card` + "-header"), `style` the
// page's own rules and `content` what follows the header. Only the pages' constant parts come in
// here (hence QLatin1String): the result is a template for fill_template.
inline QString local_page(QLatin1String card, QLatin1String style, QLatin1String content) {
    static const QLatin1String head(R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Vornhald - Launcher</title>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width">
<style>
html, body { height: 100%; }
body { margin: 0; display: flex; align-items: center; justify-content: center; box-sizing: border-box;
  padding: 16px; background: #1d1409; font-family: "Segoe UI", Arial, sans-serif; color: #241600; }
.vorn-card { width: 440px; max-width: 100%; max-height: 100%; display: flex; flex-direction: column;
  border-radius: 13px; overflow: hidden; border: 2px solid #8b641e; text-align: center;
  background: linear-gradient(145deg, #f9d77b, #d89b27); box-shadow: 0 10px 30px rgba(0, 0, 0, .5); }
.vorn-card-header { padding: 9px 14px; border-bottom: 1px solid rgba(80, 50, 0, .35); font-size: 12px;
  font-weight: 700; letter-spacing: 1.2px; text-transform: uppercase; color: #493000; }
.vorn-card > a { display: block; flex: none; padding: 14px; font-size: 17px; font-weight: 700;
  color: #241600; text-decoration: none; background: linear-gradient(180deg, #ffe49a 0%, #ffc34e 48%, #eaa323 100%); }
.vorn-card > a:hover, .vorn-card > a:focus { background: #ffe49a; outline: none; }
)HTML");
    QString page = head;
    page += style;
    page += QLatin1String("</style></head><body>\n<div id=\"") + card;
    page += QLatin1String("\" class=\"vorn-card\"><div id=\"") + card;
    page += QLatin1String("-header\" class=\"vorn-card-header\">Vornhald</div>\n") + content;
    page += QLatin1String("</div></body></html>\n");
    return page;
}

// `page` with each "@NAME@" of `values` replaced in one pass; the values must be escaped already.
inline QString fill_template(const QString& page, std::initializer_list<std::pair<QLatin1String, QString>> values) {
    QString out;
    out.reserve(page.size());
    qsizetype at = 0;
    while (at < page.size()) {
        const qsizetype start = page.indexOf(u'@', at);
        if (start < 0) {
            break;
        }
        out += QStringView(page).mid(at, start - at);
        const qsizetype end = page.indexOf(u'@', start + 1);
        bool filled = false;
        if (end > start) {
            const QStringView name = QStringView(page).mid(start + 1, end - start - 1);
            for (const auto& [key, value] : values) {
                if (name == key) {
                    out += value;
                    at = end + 1;
                    filled = true;
                    break;
                }
            }
        }
        if (!filled) {
            out += u'@';
            at = start + 1;
        }
    }
    out += QStringView(page).mid(at);
    return out;
}

} // namespace vorn
