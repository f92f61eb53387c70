// The refusal lines of a page, bounded per document, and the addresses that the engine refuses by
// itself, before any navigation request reaches the host (file:, view-source:, chrome:, devtools:,
// filesystem:, data: in the main frame): it only says so on the page's console, and this turns
// those messages into the launcher's refusal line.
#pragma once

#include <QString>
#include <QWebEnginePage>

#include <string>

namespace vorn {

// A page that keeps trying (an ad in a loop) gets at most MAX_LINES refusal lines per document;
// the rest are counted, and one line says how many once the document is left.
class RefusalLines {
public:
    RefusalLines() = default;
    RefusalLines(const RefusalLines&) = delete;
    RefusalLines& operator=(const RefusalLines&) = delete;
    ~RefusalLines() { new_document(); }

    void line(const std::string& text);
    // A new document may have its own lines again.
    void new_document();

    static constexpr int MAX_LINES = 20;

private:
    int lines_ = 0;
    long long left_out_ = 0;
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
