/*
 * Puts up each page dialog non-modally and keeps its caller waiting in a nested event loop until
 * the dialog finishes or is destroyed. Each run holds an entry in open_ while its loop turns;
 * eventFilter consults that list when a watched window is asked to close, ends the dialogs holding
 * it and parks the window in waiting_. As a run unwinds, it drops its entry, and
 * close_waiting_windows closes the windows that nothing holds any more.
 */
#include "host/dialog_runner.h"

#include "platform/boundary.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace vorn {
namespace {

constexpr const char* DIALOG_TITLE = "Vornhald - Launcher";
constexpr qsizetype MAX_TEXT = 2000;

} // namespace

bool is_leave_page_question(const QString& message) {
    // The engine's text, translated as the engine translates it.
    return message ==
           QCoreApplication::translate(
               "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

DialogRunner::DialogRunner(QWidget* main) : main_(main) {}

void DialogRunner::watch(QWidget* window, std::function<void()> on_close) {
    watched_.append({window, std::move(on_close)});
    window->installEventFilter(this);
}

bool DialogRunner::holds(const Open& open, const QWidget* window) const {
    return open.dialog && window && (window == main_ || open.window == window);
}

bool DialogRunner::closing(const QWidget* window) const {
    // A waiting main window counts for every window, since its close ends the dialogs of all of
    // them.
    return std::ranges::any_of(waiting_,
                               [&](const auto& waiting) { return waiting && (waiting == main_ || waiting == window); });
}

bool DialogRunner::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close) {
        return QObject::eventFilter(watched, event);
    }
    auto* window = qobject_cast<QWidget*>(watched);
    // A dialog runs inside one of the engine's own tasks: it is ended first, and the window closes
    // once that task is over (deleting a page underneath its dialog crashes the engine).
    if (std::ranges::any_of(open_, [&](const Open& open) { return holds(open, window); })) {
        if (!waiting_.contains(window)) {
            waiting_.append(window);
        }
        // Closing a dialog only tells its loop to quit; run removes the entry after exec returns,
        // so open_ does not change during this iteration.
        for (const Open& open : open_) {
            if (holds(open, window)) {
                open.dialog->close();
            }
        }
        event->ignore();
        return true;
    }
    for (const Watched& entry : watched_) {
        if (entry.window == window && entry.on_close) {
            entry.on_close();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool DialogRunner::run(QDialog* dialog, QWidget* window) {
    const QPointer<QDialog> guard(dialog);
    open_.append({guard, window});
    // Not modal: a modal dialog would keep the window from closing.
    dialog->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    bool accepted = false;
    connect(dialog, &QDialog::finished, &loop, vorn::guard("a dialog's answer", [&](int result) {
                // A message box reports the button, Ok being 1024, while the input dialog reports
                // Accepted, which is 1. Cancel matches neither and leaves the answer false.
                accepted = result == QDialog::Accepted || result == QMessageBox::Ok;
                loop.quit();
            }));
    // A dialog destroyed with its parent window does not emit finished, so this ends the loop
    // instead; accepted stays false.
    connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    loop.exec();
    open_.removeIf([&](const Open& open) { return !open.dialog || open.dialog == guard; });
    if (guard) {
        guard->deleteLater();
    }
    close_waiting_windows();
    return accepted;
}

void DialogRunner::close_waiting_windows() {
    for (const auto& window : QList(waiting_)) {
        // With a pop-up's dialog nested over the main window's, closing the main window ends both.
        // The pop-up's run returns first and finds the main window still held by the outer entry,
        // so it stays in waiting_ until the outer run has removed that entry too.
        if (window && std::ranges::any_of(open_, [&](const Open& open) { return holds(open, window); })) {
            continue;
        }
        waiting_.removeAll(window);
        if (window) {
            QTimer::singleShot(0, window, guard("closing a window after its dialog", [window] {
                                   if (window) {
                                       window->close();
                                   }
                               }));
        }
    }
}

void DialogRunner::alert(QWidget* window, const QString& message) {
    run(new QMessageBox(QMessageBox::Information, DIALOG_TITLE, message.left(MAX_TEXT), QMessageBox::Ok, window),
        window);
}

bool DialogRunner::confirm(QWidget* window, const QString& message) {
    return run(new QMessageBox(QMessageBox::Question, DIALOG_TITLE, message.left(MAX_TEXT),
                               QMessageBox::Ok | QMessageBox::Cancel, window),
               window);
}

bool DialogRunner::prompt(QWidget* window, const QString& message, const QString& default_value, QString* result) {
    auto* dialog = new QInputDialog(window);
    dialog->setWindowTitle(DIALOG_TITLE);
    dialog->setLabelText(message.left(MAX_TEXT));
    dialog->setTextValue(default_value.left(MAX_TEXT));
    const QPointer<QInputDialog> guard(dialog);
    const bool accepted = run(dialog, window);
    // run has only scheduled the deletion, which needs an event loop to happen, so the text can
    // still be read here. Without acceptance the caller's result is left untouched.
    if (accepted && guard && result) {
        *result = guard->textValue();
    }
    return accepted;
}

} // namespace vorn
