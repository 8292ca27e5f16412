#pragma once
// An auto-reset event: set() lets exactly one waiter through, after which the
// event is unsignalled again. A set() with nobody waiting stays pending until
// the next wait().
#include <condition_variable>
#include <mutex>

namespace platform {

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySignalled) : signalled_(initiallySignalled) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    // Blocks without a time-out until the event is signalled, then resets it.
    void wait();
    // Returns false at once when the event is not signalled.
    bool tryWait();
    void set();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
};

}  // namespace platform
