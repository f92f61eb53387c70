// Console log: whole UTF-8 lines on the standard output, flushed at once, so that a log piped to a
// file is complete even when the process is killed. Lines to a closed or missing console are
// dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace vorn::console {

// `text` as the console shows it: every C0 and C1 control character, DEL, the directional
// formatting characters, the line and paragraph separators, and each ill-formed UTF-8 sequence
// become U+FFFD, one character for one, so that nothing from outside input can move the cursor,
// retitle or program the terminal, reorder what a line shows, or forge a line. Counting characters of the
// result counts what the player sees.
std::string shown(std::string_view text);

// Every line is written as shown(text) followed by a line feed, the only control it carries.
void line(std::string_view text);
// An empty line, then the text: how most sections of the log begin.
void blank_then(std::string_view text);

// Whether the standard output is a terminal (a console on Windows), where a progress line shows.
bool shows_progress();
// Draws `text` as the one progress line, in place of the last one; the next console line erases
// it first. Does nothing when the output is not a terminal, so a piped log stays as it was.
// The line is cut to the terminal's width, less one column, so that it never wraps.
void progress(std::string_view text);

// One line on the standard error, shown the same way; for the few reports that go there.
void error_line(std::string_view text);
// While it lives, the lines that this thread writes go into `into` instead of the console, so
// that a stage can run beside another and still keep its place in the log.
class Recording {
public:
    explicit Recording(std::string& into);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    std::string* previous_;
};
// Writes recorded lines as they were recorded, in one piece.
void replay(std::string_view recorded);

inline constexpr std::string_view RULE = "========================================";

} // namespace vorn::console
