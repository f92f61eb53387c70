// Scripts run in a page of the real engine, for the window tests and the engine benchmark.
#pragma once

#include <QString>
#include <QVariant>
#include <QWebEngineScript>

#include <string>

class QWebEnginePage;

namespace vorn::testing {

// Runs `code` in `world` of the page's main frame (the page script's world unless told otherwise)
// and waits for its value on the event loop. Throws std::runtime_error when none comes in 10 s.
QVariant run_js(QWebEnginePage* page, const QString& code, quint32 world = QWebEngineScript::ApplicationWorld);

// Waits up to 10 s until the page shows the document at `url`, fully loaded. The page's url()
// alone tells the address asked for, before its document is there.
bool wait_for_page(QWebEnginePage* page, const std::string& url);

} // namespace vorn::testing
