#include "core/bus/serial_queue.h"

namespace ombrix {

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        ++submitted_;
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
}

void SerialQueue::wait_for_earlier() {
    if (on_queue_thread()) return;
    std::unique_lock lock(mutex_);
    const std::uint64_t earlier = submitted_;
    finished_.wait(lock, [&] { return done_ >= earlier; });
}

bool SerialQueue::on_queue_thread() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void SerialQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        ++done_;
        finished_.notify_all();
    }
}

}  // namespace ombrix
