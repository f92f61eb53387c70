#include "tests/support/page.h"

#include <QWebEnginePage>
#include <QtCore/qtestsupport_core.h>

#include <memory>
#include <stdexcept>

namespace vorn::testing {

QVariant run_js(QWebEnginePage* page, const QString& code, quint32 world) {
    // Shared with the callback: an answer that comes after the wait gave up must not write into
    // a finished call.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(code, world, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, 10000)) {
        throw std::runtime_error("no answer from the page to: " + code.toStdString());
    }
    return answer->value;
}

bool wait_for_page(QWebEnginePage* page, const std::string& url) {
    const QString wanted = QString::fromStdString(url);
    return QTest::qWaitFor(
        [&] {
            return run_js(page, "document.readyState === 'complete' ? location.href : ''", QWebEngineScript::MainWorld)
                       .toString() == wanted;
        },
        10000);
}

} // namespace vorn::testing
