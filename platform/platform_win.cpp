// Windows side of start-up: UTF-8 console code pages, the executable's own directory however long
// or non-ASCII its path, and the console's stop events turned into a clean stop.
#include "platform/windows_api.h"

#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace vorn::platform {
namespace {

// The longest path Windows can hand out, plus its terminating zero.
constexpr DWORD LONGEST_PATH = 32768;
// Windows ends the process about 5 s after a close, log-off or shut-down event.
constexpr DWORD CLOSE_WAIT_MS = 4500;

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool stream_is_console(FILE* stream) {
    const int fd = _fileno(stream);
    return fd >= 0 && is_console(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// Grows the buffer until the whole name fits: an install folder may be deeper than MAX_PATH.
std::wstring module_path(HMODULE module, DWORD size) {
    std::wstring buffer;
    while (true) {
        buffer.resize(size);
        const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        if (size >= LONGEST_PATH) {
            return {};
        }
        size = std::min(size * 2, LONGEST_PATH);
    }
}

std::atomic<void (*)()> stop_callback{nullptr};
std::atomic<HANDLE> finished_event{nullptr};

// Windows runs this on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
    const auto request_stop = stop_callback.load();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        request_stop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends as soon as this returns, so give main the time to clean up.
        request_stop();
        WaitForSingleObject(finished_event.load(), CLOSE_WAIT_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void setup_console() {
    const bool has_console = GetConsoleWindow() != nullptr || is_console(GetStdHandle(STD_OUTPUT_HANDLE)) ||
                             is_console(GetStdHandle(STD_ERROR_HANDLE)) || is_console(GetStdHandle(STD_INPUT_HANDLE));
    if (!has_console) {
        return;
    }
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // In text mode the C runtime re-encodes each byte from the C locale's code page before the
    // console sees it, which garbles UTF-8; binary mode passes the bytes through. Standard output
    // also gets a buffer, so that a flushed line reaches the console in one write: a character
    // split across two writes is not decoded (wine's console, older Windows consoles).
    if (stream_is_console(stdout)) {
        _setmode(_fileno(stdout), _O_BINARY);
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    if (stream_is_console(stderr)) {
        _setmode(_fileno(stderr), _O_BINARY);
    }
}

bool output_is_terminal() {
    return stream_is_console(stdout);
}

int output_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!stream_is_console(stdout) ||
        !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void ignore_relative_xdg_paths() {}

std::filesystem::path executable_dir() {
    // Without a name the working directory is the best guess left; an empty path means it.
    return std::filesystem::path(module_path(nullptr, MAX_PATH)).parent_path();
}

void watch_stop_requests(void (*request_stop)()) {
    if (finished_event.load() == nullptr) {
        // Manual reset: a stop that finishes before the handler starts waiting still counts.
        finished_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    const bool first = stop_callback.exchange(request_stop) == nullptr;
    if (first) {
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
}

void keep_heap_small() {}

void stop_finished() {
    if (const HANDLE event = finished_event.load()) {
        SetEvent(event);
    }
}

} // namespace vorn::platform
