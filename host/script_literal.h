// An address written into a script that the launcher runs in a page, as a JavaScript string
// literal: whatever the address holds, it stays one string and never becomes code.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QUrl>

namespace vorn {

// The fully encoded address as a quoted and escaped JavaScript string (a JSON string is one).
inline QString script_literal(const QUrl& url) {
    const QByteArray array = QJsonDocument(QJsonArray{url.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace vorn
