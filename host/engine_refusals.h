// The refusal lines of a page, bounded per document, and the addresses that the engine refuses by
// itself, before any navigation request reaches the host (file:, view-source:, chrome:, devtools:,
// filesystem:, data: in the main frame): it only says so on the page's console, and this turns
// those messages into the launcher's refusal line.
#pragma once

#include "host/capped_lines.h"

#include <QString>
#include <QWebEnginePage>

#include <string>

namespace vorn {

// A page that keeps trying (an ad in a loop) gets at most MAX_LINES refusal lines per document;
// the rest are counted, and one line says how many once the document is left.
class RefusalLines {
public:
    static constexpr int MAX_LINES = 20;

    void line(const std::string& text) { lines_.line(text); }
    // A new document may have its own lines again.
    void new_document() { lines_.start_again(); }

private:
    static std::string closing(long long left_out);
    CappedLines lines_{MAX_LINES, closing};
};

class EngineRefusals {
public:
    explicit EngineRefusals(RefusalLines& lines) : lines_(lines) {}

    // Called with every console message of the page; returns true when it was an engine refusal.
    bool on_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message);

private:
    RefusalLines& lines_;
};

} // namespace vorn
