#include "host/window_place.h"

#include "platform/boundary.h"
#include "platform/console.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <fstream>
#include <system_error>

namespace vorn {

// The window is also the QObject parent, so it deletes this object with itself.
WindowPlacement::WindowPlacement(QWidget* window, std::filesystem::path file)
    : QObject(window), window_(window), file_(std::move(file)) {
    window_->installEventFilter(this);
}

namespace {

// The kept file's text: nothing, and no line, where there is none (a first start); an empty text,
// which no rule accepts, where it cannot be read as one.
std::optional<std::string> kept_file_text(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    // Only a plain file of ours: a link is not followed, and a larger file is not read.
    if (error || status.type() != std::filesystem::file_type::regular) {
        return std::string();
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(MAX_KEPT_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

void WindowPlacement::show() {
    std::vector<QRect> screens, available;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
        available.push_back(screen->availableGeometry());
    }
    std::optional<WindowPlace> place;
    if (const auto text = file_.empty() ? std::nullopt : kept_file_text(file_)) {
        if (const auto kept = parsed_place(*text)) {
            place = on_screen(*kept, screens, available);
        } else {
            console::line("[VORN] The window's kept place (window.json) cannot be used; the window opens in its "
                          "first place, and the file is written anew when it closes.");
        }
    }
    if (!place) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        place = first_start_place(primary ? primary->availableGeometry() : QRect(QPoint(0, 0), WANTED_PAGE_AREA));
    }
    window_->setGeometry(place->page_area);
    if (place->maximized) {
        window_->showMaximized();
    } else {
        window_->show();
    }
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        guarded("keeping the window's place", [this] { keep(); });
    }
    return QObject::eventFilter(watched, event);
}

void WindowPlacement::keep() {
    if (file_.empty()) {
        return;
    }
    const bool maximized = window_->isMaximized();
    // While maximized, the normal geometry is kept, not the screen-filling one.
    const WindowPlace place{maximized ? window_->normalGeometry() : window_->geometry(), maximized};
    // Written beside and renamed into place, so that a run ended halfway leaves the old file whole.
    auto temporary = file_;
    temporary += ".tmp";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kept_text(place);
        if (!out) {
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file_, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

} // namespace vorn
