#include "tests/support/standin.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorn::testing {
namespace {

// Curl calls this for each piece of the body; returning anything but the full byte count would
// make it abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Sends a GET when post_body is null, a POST otherwise. Only a failed transfer throws: an HTTP
// error status still returns its body.
std::string request(const std::string& url, const std::string* post_body) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    if (post_body) {
        // Curl keeps this pointer without copying the text, so the body must outlive
        // curl_easy_perform.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        throw std::runtime_error("stand-in control request failed: " + std::string(curl_easy_strerror(code)));
    }
    return body;
}

} // namespace

StandIn::StandIn(int update_port, int portal_port) {
    int out[2];
    // With O_CLOEXEC the child loses both pipe ends at exec and keeps just the stdout copy, since
    // dup2 does not carry the flag over.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    const std::string update = std::to_string(update_port), portal = std::to_string(portal_port),
                      parent = std::to_string(getpid());
    // The stand-in also ends when this process is gone, so a test that crashes leaves nothing.
    const char* argv[] = {VORN_PYTHON,    VORN_STANDIN_SCRIPT, "--update-port", update.c_str(), "--portal-port",
                          portal.c_str(), "--parent",          parent.c_str(),  nullptr};
    const int spawned = posix_spawn(&pid_, VORN_PYTHON, &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    // With this copy closed, the child's exit shows up below as end of file instead of a wait for
    // the whole deadline.
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(out[0]);
        throw std::runtime_error("cannot start the stand-in");
    }
    // Its three address lines, read as they come; a stand-in that says nothing for 30 s, or ends
    // first, is stopped and reported.
    std::string said;
    // One deadline covers all three lines: the time left is computed anew each round, so output
    // that trickles in cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (update_url_.empty() || portal_url_.empty() || foreign_url_.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
        char buffer[256];
        ssize_t got = 0;
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
            (got = read(out[0], buffer, sizeof buffer)) <= 0) {
            break;
        }
        said.append(buffer, static_cast<size_t>(got));
        // A read may hold several lines or stop inside one: after "update A\nportal B" the first
        // address is stored and "portal B" stays in said until its newline arrives.
        for (auto end = said.find('\n'); end != std::string::npos; end = said.find('\n')) {
            std::string text = said.substr(0, end);
            said.erase(0, end + 1);
            text.erase(text.find_last_not_of('\r') + 1);
            if (text.starts_with("update ")) {
                update_url_ = text.substr(7);
            } else if (text.starts_with("portal ")) {
                portal_url_ = text.substr(7);
            } else if (text.starts_with("foreign ")) {
                foreign_url_ = text.substr(8);
            }
        }
    }
    close(out[0]);
    if (update_url_.empty() || portal_url_.empty() || foreign_url_.empty()) {
        // No destructor follows a throwing constructor, so the child is ended here.
        stop();
        throw std::runtime_error("the stand-in did not start");
    }
}

StandIn::~StandIn() {
    stop();
}

// The guard matters because kill with -1 would signal every process this user may signal.
// Resetting pid_ makes a second call do nothing.
void StandIn::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void StandIn::configure(const nlohmann::json& changes) {
    const std::string body = changes.dump();
    request(update_url_ + "/__standin/config", &body);
}

void StandIn::reset() {
    request(update_url_ + "/__standin/reset", nullptr);
}

nlohmann::json StandIn::log() {
    return nlohmann::json::parse(request(update_url_ + "/__standin/log", nullptr));
}

// Matches by prefix, so "/a" also counts a request for "/ab".
int StandIn::count(const std::string& prefix) {
    int hits = 0;
    for (const auto& entry : log()) {
        hits += entry["path"].get<std::string>().starts_with(prefix) ? 1 : 0;
    }
    return hits;
}

// Redirects the descriptor, not just the stream, so raw writes and the output of child processes
// are captured too. The flush first sends text already buffered to the old stdout.
CapturedOutput::CapturedOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    char path[] = "/tmp/vorn-capture-XXXXXX";
    file_ = mkstemp(path);
    // The nameless file lives on through its open descriptors and vanishes with the last of them,
    // even after a crash.
    unlink(path);
    dup2(file_, STDOUT_FILENO);
}

// The flush must precede the dup2 that restores stdout, or text still buffered would miss the
// capture.
CapturedOutput::~CapturedOutput() {
    std::fflush(stdout);
    // Failure messages written meanwhile went into the capture too: show them.
    if (::testing::Test::HasFailure()) {
        const std::string captured = text();
        [[maybe_unused]] auto written = write(STDERR_FILENO, captured.data(), captured.size());
    }
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(file_);
}

// pread takes its own offset and leaves the file's alone. Stdout shares that offset, so moving it
// would change where the next output lands. Each call returns everything captured so far.
std::string CapturedOutput::text() {
    std::fflush(stdout);
    std::string result;
    char buffer[4096];
    for (off_t at = 0;;) {
        const auto n = pread(file_, buffer, sizeof buffer, at);
        if (n <= 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return result;
}

int port_of(std::string_view url) {
    const auto colon = url.rfind(':');
    return colon == std::string_view::npos ? 0 : std::atoi(std::string(url.substr(colon + 1)).c_str());
}

// The same size and seed give the same bytes, in a pattern that repeats every 251. With seed 7 it
// begins 7, 38, 69, and index 8 wraps: 248 + 7 = 255 becomes 4.
std::string served_bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(((i % 251) * 31 + seed) % 251);
    }
    return bytes;
}

// Steps on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits, with '=' for missing bytes:
// "Ma" becomes 0x4D6100, digits 19, 22, 4, so "TWE=". The unsigned char casts keep bytes from 0x80
// up from sign-extending over their neighbours.
std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            value |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(value >> 18) & 63];
        out += digits[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[value & 63] : '=';
    }
    return out;
}

// Binds without listening, so connections to the port are refused while the held socket keeps it
// reserved. The port is left at zero for the kernel to choose, and getsockname reads back the
// choice.
ClosedPort::ClosedPort() {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

ClosedPort::~ClosedPort() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

} // namespace vorn::testing
