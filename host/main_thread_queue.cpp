/*
 * Holds work under one mutex until start() names a context, then posts it to that object's event
 * loop.
 */
#include "host/main_thread_queue.h"

#include "platform/boundary.h"

#include <QMetaObject>
#include <QObject>

namespace vorn {

void MainThreadQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (context_ == nullptr) {
        waiting_.push_back(std::move(work));
        return;
    }
    // Queued even from the main thread, so work never runs under the lock and may itself call
    // post().
    QMetaObject::invokeMethod(context_, guard("the start", std::move(work)), Qt::QueuedConnection);
}

void MainThreadQueue::start(QObject* context) {
    std::lock_guard lock(mutex_);
    context_ = context;
    for (auto& work : waiting_) {
        QMetaObject::invokeMethod(context_, guard("the start", std::move(work)), Qt::QueuedConnection);
    }
    waiting_.clear();
}

} // namespace vorn
