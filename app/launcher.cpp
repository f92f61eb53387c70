// The launcher's entry: console set-up, then the stages in their fixed order.
#include "app/addresses.h"
#include "app/config.h"
#include "host/app_identity.h"
#include "host/engine_process.h"
#include "host/instance_lock.h"
#include "host/raise_server.h"
#include "host/stage_runner.h"
#include "host/window.h"
#include "platform/boundary.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "update/notice.h"
#include "update/proxy.h"
#include "update/swf_sync.h"
#include "update/text.h"

#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using namespace vorn;

void setup_utf8_io() {
    platform::setup_console();
}

std::string runtime_version() {
#if defined(_MSC_VER)
    std::string compiler = "MSVC " + std::to_string(_MSC_FULL_VER);
#elif defined(__clang__)
    std::string compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    std::string compiler = "g++ " __VERSION__;
#endif
#if defined(_LIBCPP_VERSION)
    compiler += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(__GLIBCXX__)
    compiler += ", libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_MSVC_STL_UPDATE)
    compiler += ", MSVC STL " + std::to_string(_MSVC_STL_UPDATE);
#endif
    return compiler + ", C++ " + std::to_string(__cplusplus);
}

// Where the client file lives; an error instead of an exception when the folder is unknown, so
// that the client-file stage reports it and the run goes on.
std::expected<std::filesystem::path, Error> client_file() {
    try {
        return platform::executable_dir() / "client.swf";
    } catch (const std::exception& error) {
        return std::unexpected(Error{"OSError", "cannot find the program's folder: " + std::string(error.what())});
    }
}

const Headers& headers() {
    static const Headers list{{"User-Agent", std::string(config::USER_AGENT)}};
    return list;
}

bool stop_requested(const DownloadWatch& watch) {
    return watch.stop_requested && watch.stop_requested();
}

// The client file's stage, then the notice's, then the report on what they found. The notice is
// asked for while the client file is checked, on a connection of its own, so that neither waits
// for the other; its lines are held back and follow the client file's, as if it ran after it.
std::optional<Notice> run_update_stages(const DownloadWatch& watch) {
    const NoticeSettings notice_settings{
        .info_url = addresses().info_url(), .headers = headers(), .stop_requested = watch.stop_requested};
    std::string notice_lines;
    std::optional<Notice> update_data;
    auto fetch_notice = [&] {
        const console::Recording recording(notice_lines);
        guarded("the notice's stage", [&] {
            // The same proxy as the client file's client, which names it on the console once.
            auto http = make_http_client({.ca_file = std::string(config::UPDATE_CA_FILE)});
            update_data = check_game_news(*http, notice_settings);
        });
    };
    std::jthread notice_stage; // joined on every way out
    try {
        notice_stage = std::jthread(fetch_notice);
    } catch (const std::system_error&) {
        // No thread to be had: the notice follows the client file instead.
    }
    guarded("the client file's stage", [&] {
        auto http = make_http_client({.site = addresses().update_site, .ca_file = std::string(config::UPDATE_CA_FILE)});
        check_and_update_swf(*http, {.swf_url = addresses().swf_url(),
                                     .swf_file = client_file(),
                                     .headers = headers(),
                                     .max_client_bytes = config::MAX_CLIENT_BYTES,
                                     .watch = watch});
    });
    if (notice_stage.joinable()) {
        notice_stage.join();
    } else if (!stop_requested(watch)) {
        fetch_notice();
    }
    if (stop_requested(watch)) {
        return std::nullopt;
    }
    console::replay(notice_lines);

    if (update_data) {
        console::blank_then("[VORN] *** UPDATE DETECTED! ***");
        // Cut after the controls are replaced, so that the 100 are characters the player sees.
        console::line("[VORN] Content: " + std::string(text::first(console::shown(update_data->content), 100)) + "...");
        console::line("[VORN] Notification (alert) will be shown in the game window.");
    } else {
        console::blank_then("[VORN] No new updates to display.");
    }
    console::blank_then("[VORN] Starting WebView...");
    return update_data;
}

} // namespace

int main() {
    setup_utf8_io();
    platform::ignore_relative_xdg_paths();
    forget_cgi_http_proxy();
    try {
        prepare_browser_process();
        console::blank_then(console::RULE);
        console::line("       VORN FLASH LAUNCHER");
        console::line(console::RULE);
        console::line("[VORN] Runtime: " + runtime_version());
        console::line("[VORN] Browser engine: " + browser_version());
        if (browser_sandbox_off()) {
            console::line("[VORN] Running as root: the browser engine's sandbox is off.");
        }

        // One launcher per profile, before anything is touched: two would fight over client.swf
        // and break each other's browser storage.
        const auto profile = default_profile_folder();
        const InstanceLock lock(profile);
        if (lock.state() == LockState::held) {
            console::line("[VORN] The launcher is already running.");
            ask_running_launcher_to_raise(raise_server_name(profile));
            platform::stop_finished();
            return 0;
        }
        // Any other failure is no reason to keep the player out; without the lock this launcher
        // also leaves the raise server's name to whoever holds it.
        const bool locked = lock.state() == LockState::taken;
        if (!locked) {
            console::line("[VORN] Going on without the launcher's lock: " + lock.cause());
        }

        const WindowSettings window_settings{
            .first_address = addresses().game_url,
            .default_base_uri = addresses().default_base_uri,
            .opener = [](const std::string& address) { return open_with_desktop(address); },
            .portal_origins = addresses().portal_origins,
            .update_site = addresses().update_site,
            .injection_delay = addresses().injection_delay,
            .storage_dir = profile,
            .raise_server_name = locked ? raise_server_name(profile) : std::string()};

        // With a display that answers, the engine starts while the update site answers. Without
        // one Qt would end the process as soon as it is asked for a window, so the stages then
        // run first, in full, and only then does the window fail.
        int status = 0;
        const platform::Display display = platform::find_display();
        if (display == platform::Display::usable) {
            const auto ended = run_window_during(window_settings, run_update_stages);
            if (!ended) {
                platform::stop_finished();
                return 0;
            }
            status = *ended;
        } else {
            const auto update_data = run_update_stages({});
            if (display == platform::Display::missing) {
                throw std::runtime_error("no display can be reached");
            }
            status = run_window(window_settings, update_data);
        }
        console::line("[VORN] WebView finished.");
        platform::stop_finished();
        return status;
    } catch (const std::exception& error) {
        console::error_line("vorn-launcher: cannot run the window: " + std::string(error.what()));
    } catch (...) {
        console::error_line("vorn-launcher: cannot run the window");
    }
    platform::stop_finished();
    return 1;
}
