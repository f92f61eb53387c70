// The small window that shows the client file's download while the portal window is not open yet.
#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;

namespace vorn {

class DownloadWindow final : public QWidget {
public:
    // `on_close` is called once when the player closes the window; the download is then to stop.
    explicit DownloadWindow(std::function<void()> on_close);

    void show_progress(std::uint64_t received, std::optional<std::uint64_t> size);
    // Goes away because the portal window opens: not the player's close.
    void hand_over();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> on_close_;
    bool handed_over_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    QProgressBar* bar_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* speed_ = nullptr;
};

} // namespace vorn
