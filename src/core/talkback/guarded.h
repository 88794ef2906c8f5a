#pragma once
// A value behind a mutex that remembers when a holder ended abnormally (an exception left the
// scope that held the lock). From then on every lock reports the value as unavailable, so a half-
// written recording is never read as if it were whole.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ombrix {

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Lock&&) noexcept = default;
        ~Lock() {
            if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Lock(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the lock; nothing when the value is poisoned.
    std::optional<Lock> lock() {
        Lock held(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Lock>(std::move(held));
    }

    bool poisoned() {
        std::lock_guard held(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace ombrix
