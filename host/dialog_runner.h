// The JavaScript dialogs of every window (the main one and its pop-ups): ended first when their
// window is closed, which then closes.
//
// The engine asks for a dialog through the page's alert, confirm and prompt overrides, which must
// return the answer, and Qt's widgets offer no other way: so each dialog runs in an event loop of
// its own, nested in the one that called the override. The other windows, timers and the bridge
// go on inside it. A modal exec() would keep the window from closing; returning at once would
// answer for the player.
//
// Nested loops unwind last-opened first. When a pop-up's dialog opens over the main window's,
// answering the main window's first closes that dialog at once, but its page gets the answer only
// after the pop-up's dialog is answered too. Closing the main window ends every dialog: the
// pop-up's returns first, then the main window's, and the window closes after the last.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QDialog;

namespace vorn {

// Whether a confirm is the engine's own question before leaving a page that has a beforeunload
// handler: the engine asks it through the page's confirm, in these words of its own.
bool is_leave_page_question(const QString& message);

// One alert, confirm or prompt per document.
class DialogAllowance {
public:
    // True the first time only.
    bool take() { return !std::exchange(used_, true); }
    void new_document() { used_ = false; }

private:
    bool used_ = false;
};

class DialogRunner : public QObject {
public:
    // Closing `main` ends the dialogs of every window; closing another watched window ends its own.
    explicit DialogRunner(QWidget* main);

    // Takes over `window`'s close while one of its dialogs is open. `on_close` runs when the window
    // does close.
    void watch(QWidget* window, std::function<void()> on_close = {});
    // True while a close of `window` waits for its dialogs: no new dialog may open then.
    bool closing(const QWidget* window) const;

    // Each returns when the dialog is answered, cancelled or ended by a close.
    void alert(QWidget* window, const QString& message);
    bool confirm(QWidget* window, const QString& message);
    bool prompt(QWidget* window, const QString& message, const QString& default_value, QString* result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Open {
        QPointer<QDialog> dialog;
        QPointer<QWidget> window;
    };
    struct Watched {
        QPointer<QWidget> window;
        std::function<void()> on_close;
    };
    // True when the dialog was accepted.
    bool run(QDialog* dialog, QWidget* window);
    // Whether `dialog` keeps `window` from closing.
    bool holds(const Open& dialog, const QWidget* window) const;
    void close_waiting_windows();

    QPointer<QWidget> main_;
    QList<Watched> watched_;
    QList<Open> open_;
    QList<QPointer<QWidget>> waiting_; // windows to close once their dialogs are over
};

} // namespace vorn
