// The desktop opener on Linux (xdg-open), started without a shell and in a session of its own,
// so that what it starts outlives the launcher and its console.
#include "host/opener.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vorn {
namespace {

constexpr const char* OPENER = "xdg-open";

// In lower case: schemes are compared without regard to case.
std::string scheme_of(const std::string& address) {
    const auto colon = address.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : address.substr(0, colon);
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// Runs a program with stdin and stdout on /dev/null and stderr into `error_fd`, in a new
// session, with default signal handling and no other descriptor, whatever this process has set up.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& args, int output_fd, int error_fd) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&files, output_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&files, error_fd, STDERR_FILENO);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Nothing but 0 to 2 goes along: whatever else the process holds (the engine's sockets and
    // shared memory, the profile's files) would keep the engine's helpers alive for as long as the
    // game runs, and is none of the game's business.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals, all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
#if defined(POSIX_SPAWN_SETSID)
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        return std::unexpected("Cannot start " + args[0] + ": " + std::strerror(failed) + ".");
    }
    return pid;
}

// An unlinked file for the opener's error output: unlike a pipe it never fills up or breaks,
// so the program it starts can keep writing there after the launcher is gone.
int scratch_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vorn-opener-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        unlink(pattern.c_str());
    }
    return fd;
}

std::string read_all(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string describe_exit(const std::string& program, int status, const std::string& scheme) {
    if (WIFSIGNALED(status)) {
        return program + " was ended by signal " + std::to_string(WTERMSIG(status)) + ".";
    }
    const int code = WEXITSTATUS(status);
    // xdg-open's documented exit codes: 4 means the program it started failed.
    if (code == 4) {
        return "The program registered for " + scheme + ":// addresses failed to start (" + program +
               " exit status 4).";
    }
    return program + " failed with exit status " + std::to_string(code) + ".";
}

// The game client's scheme: the only one whose handler is asked for first.
constexpr std::string_view GAME_SCHEME = "vorn";

// xdg-open falls back to a web browser when no program is registered for the scheme, which
// would hand a launch token to a web site. Web and mail addresses need no such check: a browser
// is where they belong, and a desktop may name it only through $BROWSER or its alternatives.
std::expected<void, std::string> check_handler(const std::string& scheme) {
    const int output = scratch_file();
    const int errors = scratch_file();
    if (output < 0 || errors < 0) {
        return std::unexpected(std::string("Cannot ask the desktop for a vorn:// handler: ") + std::strerror(errno));
    }
    auto pid = spawn({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, output, errors);
    if (!pid) {
        close(output), close(errors);
        return std::unexpected(pid.error());
    }
    wait_for(*pid);
    const std::string handler = read_all(output);
    close(output), close(errors);
    if (handler.empty()) {
        return std::unexpected("No program is registered for " + scheme +
                               ":// addresses. Is the game client installed?");
    }
    return {};
}

} // namespace

std::expected<void, std::string> open_with_desktop(const std::string& address, const OpenerOptions& options) {
    if (const auto scheme = scheme_of(address); scheme == GAME_SCHEME) {
        if (auto registered = check_handler(scheme); !registered) {
            return registered;
        }
    }
    const int errors = scratch_file();
    if (errors < 0) {
        return std::unexpected(std::string("Cannot start ") + OPENER + ": " + std::strerror(errno));
    }
    auto pid = spawn({OPENER, address}, -1, errors);
    if (!pid) {
        close(errors);
        return std::unexpected(pid.error());
    }
    const auto deadline = std::chrono::steady_clock::now() + options.grace;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            std::string message = read_all(errors);
            close(errors);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return {};
            }
            return std::unexpected(message.empty() ? describe_exit(OPENER, status, scheme_of(address)) : message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: it is waiting for the program it started. Reap it whenever it ends.
    close(errors);
    std::thread([child = *pid] { wait_for(child); }).detach();
    return {};
}

} // namespace vorn
