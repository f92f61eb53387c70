// Work that another thread hands to the main thread's event loop, kept until that loop's first
// object exists.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

class QObject;

namespace vorn {

// The update stages start before the application object exists (making it takes a while): what
// they hand over until then waits here, in order.
class MainThreadQueue {
public:
    // From any thread. `work` runs on the main thread, inside the launcher's boundary.
    void post(std::function<void()> work);
    // From the main thread, once `context` (living there) exists: what waited goes first.
    void start(QObject* context);

private:
    std::mutex mutex_;
    QObject* context_ = nullptr;
    std::vector<std::function<void()>> waiting_;
};

} // namespace vorn
