/*
 * Turns the stages' callbacks into tasks posted to the main thread, while a stop travels the other
 * way through the atomic flag; the callbacks capture this relay, which must outlive them.
 */
#include "host/download_window_relay.h"

#include "host/raise_server.h"

namespace vorn {

DownloadWatch DownloadWindowRelay::watch() {
    return {.started = [this] { main_thread_.post([this] { show(); }); },
            .progress = [this](std::uint64_t received,
                               std::optional<std::uint64_t> size) { progress(received, size, false); },
            .finished = [this] { progress(received_, size_, true); },
            .stop_requested = [this] { return stop_.load(); }};
}

void DownloadWindowRelay::hand_over() {
    if (window_) {
        window_->hand_over();
    }
}

void DownloadWindowRelay::show() {
    window_ = new DownloadWindow([this] { stop_ = true; });
    window_->setAttribute(Qt::WA_DeleteOnClose);
    if (raise_server_ != nullptr) {
        raise_server_->set_window(window_);
    }
    window_->show();
}

void DownloadWindowRelay::progress(std::uint64_t received, std::optional<std::uint64_t> size, bool last) {
    // Kept even when the report is dropped below, so that finished can post the last figures past
    // the 100 ms limit.
    received_ = received;
    size_ = size;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - posted_ < std::chrono::milliseconds(100)) {
        return;
    }
    posted_ = now;
    main_thread_.post([this, received, size] {
        // Null before show has run and again once a closed window has deleted itself.
        if (window_) {
            window_->show_progress(received, size);
        }
    });
}

} // namespace vorn
