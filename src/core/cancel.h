#pragma once
// The caller's wish to stop a running call, shared between the thread that cancels and the worker that
// runs the call. A worker blocked in a wait registers a waker, so a cancel reaches it at once instead
// of at its next time-out.
#include <functional>
#include <mutex>

namespace ombrix {

class CancelToken {
public:
    // Thread-safe; the first call wins and runs the waker, later ones do nothing.
    void cancel() {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        if (waker_) waker_();
    }

    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // The waker runs under the token's lock, so clear_waker() returning means it no longer runs: the
    // object it wakes may then go. False, and nothing kept, when the token is already cancelled.
    bool set_waker(std::function<void()> waker) {
        std::lock_guard lock(mutex_);
        if (cancelled_) return false;
        waker_ = std::move(waker);
        return true;
    }

    void clear_waker() {
        std::lock_guard lock(mutex_);
        waker_ = nullptr;
    }

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::function<void()> waker_;
};

}  // namespace ombrix
