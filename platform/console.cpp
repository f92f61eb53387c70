#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vorn::console {
namespace {

std::mutex output_mutex;

void write_whole(std::string_view text) {
    std::lock_guard lock(output_mutex);
    // One fwrite and a flush: the line reaches the descriptor in one piece or not at all.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::clearerr(stdout);
    }
}

} // namespace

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
