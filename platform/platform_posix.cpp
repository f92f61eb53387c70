// POSIX side of start-up: a console that survives being closed or piped into a closed reader,
// the executable's own directory, SIGINT, SIGTERM and SIGHUP turned into a clean stop, and the heap's bound
// for large blocks.
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorn::platform {

void setup_console() {
    // A broken pipe must not end the run; the failed write is simply dropped.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed descriptor 0, 1 or 2 would be handed to the next file opened, and console lines
    // would end up inside it. Point each closed one at the null device instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }
    }
}

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int output_columns() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void ignore_relative_xdg_paths() {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '/') {
            unsetenv(name);
        }
    }
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            continue;
        }
        const std::string_view given(value);
        std::string kept;
        for (std::size_t at = 0; at <= given.size();) {
            const auto end = std::min(given.find(':', at), given.size());
            if (const auto entry = given.substr(at, end - at); entry.starts_with('/')) {
                kept.append(kept.empty() ? "" : ":").append(entry);
            }
            at = end + 1;
        }
        if (kept.empty()) {
            unsetenv(name);
        } else if (kept != given) {
            setenv(name, kept.c_str(), 1);
        }
    }
}

std::filesystem::path executable_dir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

namespace {

int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = write(stop_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void watch_stop_requests(void (*request_stop)()) {
    if (stop_pipe[0] != -1 || pipe2(stop_pipe, O_CLOEXEC) != 0) {
        return;
    }
    fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK);
    // The handler only writes a byte; a plain thread turns it into the request.
    std::thread([request_stop] {
        std::array<char, 16> bytes{};
        while (true) {
            const auto n = read(stop_pipe[0], bytes.data(), bytes.size());
            if (n > 0) {
                request_stop();
            } else if (n == 0 || errno != EINTR) {
                return;
            }
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: a closed terminal must keep the login as a Ctrl+C does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void keep_heap_small() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void stop_finished() {}

} // namespace vorn::platform
