// Console lines with a bound, for what a page or a broken engine can make happen without end: past
// the bound the lines are only counted, and one closing line says how many were left out.
#pragma once

#include "platform/console.h"

#include <string>

namespace vorn {

class CappedLines {
public:
    // The closing line for `left_out` lines.
    using Closing = std::string (*)(long long left_out);

    CappedLines(int max_lines, Closing closing) : max_lines_(max_lines), closing_(closing) {}
    CappedLines(const CappedLines&) = delete;
    CappedLines& operator=(const CappedLines&) = delete;
    ~CappedLines() { close(); }

    // Writes `text`, or counts it once `max_lines` were written.
    void line(const std::string& text) {
        if (written_ < max_lines_) {
            ++written_;
            console::line(text);
        } else {
            ++left_out_;
        }
    }

    // The closing line, when lines were left out since the last one. The bound still holds after.
    void close() {
        if (left_out_ > 0) {
            console::line(closing_(left_out_));
            left_out_ = 0;
        }
    }

    // Closes, then lets `max_lines` lines through again.
    void start_again() {
        close();
        written_ = 0;
    }

private:
    int max_lines_;
    Closing closing_;
    int written_ = 0;
    long long left_out_ = 0;
};

} // namespace vorn
