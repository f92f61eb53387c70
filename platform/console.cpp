#include "platform/console.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace vorn::console {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

std::mutex output_mutex;
std::size_t progress_width = 0; // in characters, of the progress line on the screen; 0 for none
thread_local std::string* recording = nullptr;

struct Sequence {
    std::size_t length; // bytes taken: the whole character, or the ill-formed part
    bool well_formed;
};

// The UTF-8 sequence at `at`; an ill-formed one is cut at its longest valid prefix (at least one
// byte), as browsers and the notice's decoder do.
Sequence sequence_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        if (at + i >= text.size() || byte(at + i) < low || byte(at + i) > high) {
            return {i, false};
        }
        low = 0x80, high = 0xBF;
    }
    return {needed + 1, true};
}

// The first `count` characters of well-formed UTF-8.
std::string_view first_characters(std::string_view utf8, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken) {
        at += sequence_at(utf8, at).length;
    }
    return utf8.substr(0, at);
}

std::size_t characters(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::ranges::count_if(utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Room for the progress line: one column less than the terminal has, since a character in the
// last column makes some terminals wrap at once. No limit when the width is unknown.
std::size_t progress_room() {
    const int columns = platform::output_columns();
    return columns > 0 ? static_cast<std::size_t>(columns - 1) : std::string::npos;
}

void write_out(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::clearerr(stdout);
    }
}

// Carriage return, blanks over the old text, carriage return: works on every terminal and
// console, with no escape sequences.
void erase_progress(std::string& out) {
    if (progress_width > 0) {
        out.append("\r").append(std::min(progress_width, progress_room()), ' ').append("\r");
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
    // One fwrite and a flush: the line reaches the descriptor in one piece or not at all.
    write_out(erased.empty() ? line : std::string_view(erased.append(line)));
}

// The code point of a well-formed sequence.
char32_t code_point(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 1) {
        return byte(0);
    }
    char32_t point = byte(0) & (0xFF >> (sequence.size() + 1));
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        point = (point << 6) | (byte(i) & 0x3F);
    }
    return point;
}

// Characters that change how the rest of a line reads: C0 and C1 controls, DEL, the directional
// marks, embeddings, overrides and isolates (which reorder what follows them on the screen), and
// the line and paragraph separators (which some viewers break a line at).
bool hidden(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point < 0xA0) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

} // namespace

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [length, well_formed] = sequence_at(text, at);
        if (well_formed && !hidden(code_point(text.substr(at, length)))) {
            out.append(text.substr(at, length));
        } else {
            out.append(REPLACEMENT);
        }
        at += length;
    }
    return out;
}

bool shows_progress() {
    return platform::output_is_terminal();
}

void progress(std::string_view text) {
    if (!shows_progress()) {
        return;
    }
    const std::string whole = shown(text);
    const std::string_view fitted = first_characters(whole, progress_room());
    const std::size_t width = characters(fitted);
    std::lock_guard lock(output_mutex);
    std::string out;
    const std::size_t previous = std::min(progress_width, progress_room());
    out.append("\r").append(fitted);
    if (width < previous) {
        out.append(previous - width, ' ');
    }
    progress_width = std::max(previous, width);
    write_out(out);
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
    std::string whole = shown(text);
    whole.push_back('\n');
    write_whole(whole);
}

void blank_then(std::string_view text) {
    std::string whole = "\n" + shown(text);
    whole.push_back('\n');
    write_whole(whole);
}

void error_line(std::string_view text) {
    std::string whole = shown(text);
    whole.push_back('\n');
    std::lock_guard lock(output_mutex);
    if (std::fwrite(whole.data(), 1, whole.size(), stderr) != whole.size() || std::fflush(stderr) != 0) {
        std::clearerr(stderr);
    }
}

} // namespace vorn::console
