// Shows the update stages' download in the download window: the stages report from a thread of
// their own, the window is only touched on the main thread, and at most ten times a second.
#pragma once

#include "host/download_window.h"
#include "host/main_thread_queue.h"
#include "update/swf_sync.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vorn {

class RaiseServer;

class DownloadWindowRelay {
public:
    // The window's close sets `stop`, which the stages read.
    DownloadWindowRelay(MainThreadQueue& main_thread, std::atomic<bool>& stop)
        : main_thread_(main_thread), stop_(stop) {}

    // What the stages call: a download's start opens the window, its progress fills it.
    DownloadWatch watch();

    // Main thread: from now on a second start raises the download window while it is shown.
    void raise_through(RaiseServer& raise_server) { raise_server_ = &raise_server; }

    // Main thread: the portal window takes over.
    void hand_over();

private:
    void show();
    void progress(std::uint64_t received, std::optional<std::uint64_t> size, bool last);

    MainThreadQueue& main_thread_;
    std::atomic<bool>& stop_;
    RaiseServer* raise_server_ = nullptr; // main thread only
    QPointer<DownloadWindow> window_;     // main thread only
    // The stages' thread only:
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> size_;
    std::chrono::steady_clock::time_point posted_{};
};

} // namespace vorn
