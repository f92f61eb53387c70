#include "platform/console.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace vorn::console {
namespace {

std::mutex output_mutex;
std::size_t progress_width = 0; // of the progress line on the screen; 0 when there is none
thread_local std::string* recording = nullptr;

// Carriage return, blanks over the old text, carriage return: works on every terminal and
// console, with no escape sequences.
void erase_progress(std::string& out) {
    if (progress_width > 0) {
        out.append("\r").append(progress_width, ' ').append("\r");
        progress_width = 0;
    }
}

void write_whole(std::string_view line) {
    if (recording != nullptr) {
        recording->append(line);
        return;
    }
    std::lock_guard lock(output_mutex);
    std::string erased;
    erase_progress(erased);
    const std::string_view text = erased.empty() ? line : std::string_view(erased.append(line));
    // One fwrite and a flush: the line reaches the descriptor in one piece or not at all.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::clearerr(stdout);
    }
}

} // namespace

bool shows_progress() {
    return platform::output_is_terminal();
}

void progress(std::string_view text) {
    if (!shows_progress()) {
        return;
    }
    std::lock_guard lock(output_mutex);
    std::string out;
    const std::size_t previous = progress_width;
    out.append("\r").append(text);
    if (text.size() < previous) {
        out.append(previous - text.size(), ' ');
    }
    progress_width = std::max(previous, text.size());
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::clearerr(stdout);
    }
}

Recording::Recording(std::string& into) : previous_(recording) {
    recording = &into;
}

Recording::~Recording() {
    recording = previous_;
}

void replay(std::string_view recorded) {
    if (!recorded.empty()) {
        write_whole(recorded);
    }
}

void line(std::string_view text) {
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text).push_back('\n');
    write_whole(whole);
}

void blank_then(std::string_view text) {
    std::string whole;
    whole.reserve(text.size() + 2);
    whole.append("\n").append(text).push_back('\n');
    write_whole(whole);
}

} // namespace vorn::console
