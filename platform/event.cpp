/*
 * A signalled flag under a mutex plus a condition variable: wait consumes the flag, tryWait takes
 * it only if it is set, and set raises it and wakes one waiter.
 */
#include "platform/event.h"

namespace platform {

void AutoResetEvent::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    // The flag is cleared while the lock is still held, so only one waiter can consume each set().
    signalled_ = false;
}

bool AutoResetEvent::tryWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_) return false;
    signalled_ = false;
    return true;
}

void AutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_one();
}

}  // namespace platform
