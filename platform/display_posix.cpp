// X11 and Wayland desktops: asks the display server itself, with the library that Qt's own
// platform would use, loaded only for the question.
#include "platform/display.h"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorn::platform {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find(separator, at), text.size());
        if (end > at) {
            parts.emplace_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

// The platforms that Qt's application object tries, in its order: QT_QPA_PLATFORM when set,
// else Wayland for a Wayland session, X11 where DISPLAY is set, and X11 as the last resort.
std::vector<std::string> platforms_in_order() {
    if (const auto asked = environment("QT_QPA_PLATFORM"); !asked.empty()) {
        return split(asked, ';');
    }
    std::vector<std::string> order;
    if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland") {
        order.emplace_back("wayland");
    }
    order.emplace_back("xcb");
    return order;
}

// A whole X11 connection set-up, authorisation included, as Qt's X11 platform makes it.
bool x_server_answers() {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    bool answered = false;
    if (connect && has_error && disconnect) {
        void* connection = connect(nullptr, nullptr);
        answered = connection != nullptr && has_error(connection) == 0;
        disconnect(connection);
    }
    // The library stays loaded: Qt loads it again anyway, and a thread given up on may still
    // be inside it.
    return answered;
}

// Somebody listens on the Wayland socket. Whether Qt has a Wayland platform is not known here,
// so an answer alone makes no promise.
bool wayland_answers() {
    std::string path = environment("WAYLAND_DISPLAY");
    if (path.empty()) {
        path = "wayland-0";
    }
    if (path.front() != '/') {
        const auto runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            return false;
        }
        path = runtime + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

Display ask_platforms() {
    bool unsure = false;
    for (const auto& entry : platforms_in_order()) {
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "offscreen" || name == "minimal") {
            return Display::usable;
        }
        if (name == "xcb") {
            if (x_server_answers()) {
                return Display::usable;
            }
        } else {
            unsure = unsure || name != "wayland" || wayland_answers();
        }
    }
    return unsure ? Display::unknown : Display::missing;
}

} // namespace

Display find_display() {
    // A server that takes the connection and then says nothing would hold the start for good.
    auto answer = std::make_shared<std::promise<Display>>();
    auto future = answer->get_future();
    std::thread([answer] { answer->set_value(ask_platforms()); }).detach();
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        return Display::unknown;
    }
    return future.get();
}

} // namespace vorn::platform
