// Addresses that the engine refuses by itself, before any navigation request reaches the host
// (file:, view-source:, chrome:, devtools:, filesystem:, data: in the main frame): it only says
// so on the page's console, and this turns those messages into the launcher's refusal line.
#pragma once

#include <QString>
#include <QWebEnginePage>

namespace vorn {

class EngineRefusals {
public:
    // Called with every console message of the page; returns true when it was an engine refusal.
    bool on_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message);
    // A new document may have its own lines again.
    void new_document() { lines_ = 0; }

    // A page that keeps trying gets no more lines than this per document.
    static constexpr int MAX_LINES = 20;

private:
    int lines_ = 0;
};

} // namespace vorn
