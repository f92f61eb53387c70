/*
 * Holds back the console lines that main-thread event handlers write until release_lines is
 * called. While the hold lasts, notify records a handler's output into held_ and then trims it to
 * the bound; release_lines replays that text with a count of the trimmed lines, or drops both.
 */
#include "host/start_application.h"

#include "platform/console.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

namespace vorn {

void StartApplication::release_lines(bool write) {
    holding_ = false;
    std::string held = std::move(held_);
    held_.clear();
    if (write) {
        console::replay(held);
        if (left_out_ > 0) {
            console::line("[VORN] " + std::to_string(left_out_) +
                          " more lines of the portal window, written while the update stages ran, left out.");
        }
    }
    left_out_ = 0;
}

bool StartApplication::notify(QObject* receiver, QEvent* event) {
    if (!holding_ || receiver == this || QThread::currentThread() != thread() || for_raise_server(receiver)) {
        return GuardedApplication::notify(receiver, event);
    }
    // The lambda ends the recording before keep_within_bound shortens the string it writes to.
    const bool result = [&] {
        const console::Recording recording(held_);
        return GuardedApplication::notify(receiver, event);
    }();
    keep_within_bound();
    return result;
}

void StartApplication::keep_within_bound() {
    if (held_.size() <= MAX_HELD_BYTES) {
        return;
    }
    // A newline at index 262143 gives a cut of 262144, the full bound; with none in range, npos +
    // 1 wraps to 0.
    const std::size_t cut = held_.rfind('\n', MAX_HELD_BYTES - 1) + 1; // 0 when no whole line fits
    left_out_ +=
        static_cast<std::size_t>(std::count(held_.begin() + static_cast<std::ptrdiff_t>(cut), held_.end(), '\n'));
    held_.resize(cut);
}

// Climbs the parents, so that objects beneath a server or socket count as well.
bool StartApplication::for_raise_server(const QObject* object) {
    for (; object != nullptr; object = object->parent()) {
        if (qobject_cast<const QLocalServer*>(object) || qobject_cast<const QLocalSocket*>(object)) {
            return true;
        }
    }
    return false;
}

} // namespace vorn
