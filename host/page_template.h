// The launcher's own local pages (offline, crash) are filled from templates: each value is
// escaped for where it goes, and every placeholder is filled in one pass, so that no value, which
// may hold a page's text, is ever read again as a placeholder or as markup.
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
