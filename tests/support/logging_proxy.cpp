/*
 * Spawns the proxy script with its stdout on a pipe and takes the proxy's address from the first
 * line it prints. The constructor returns only once that line is in, so url() is usable at once;
 * the destructor ends the child and reaps it.
 */
#include "tests/support/logging_proxy.h"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::testing {

LoggingProxy::LoggingProxy(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&files, out[0]);
    std::vector<const char*> argv = {VORN_PYTHON, VORN_PROXY_SCRIPT};
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, VORN_PYTHON, &files, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&files);
    // While this process holds a write end, a script that ends without printing would leave fgets
    // below waiting for an end of file that never comes.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the proxy");
    }
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    if (std::fgets(line, sizeof line, lines) && std::string_view(line).starts_with("proxy ")) {
        url_ = std::string(line + 6);
        url_.erase(url_.find_last_not_of("\r\n") + 1);
    }
    std::fclose(lines);
    // The destructor does not run when the constructor throws, so the child is ended here.
    if (url_.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the proxy did not start");
    }
}

LoggingProxy::~LoggingProxy() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

} // namespace vorn::testing
