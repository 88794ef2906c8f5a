#pragma once
// One thread that runs jobs one at a time, in the order they were handed in. For task commands whose
// order matters and whose work may block (the vault's, on the credential store): the bus queues them
// here when they are called, so they answer in call order without holding the caller's thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ombrix {

class SerialQueue {
public:
    SerialQueue() = default;
    // Runs what is still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void submit(std::function<void()> job);
    // Returns once every job handed in before this call has finished; at once on the queue's own thread,
    // whose earlier jobs are done by definition.
    void wait_for_earlier();
    bool on_queue_thread() const;

private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> queue_;
    std::uint64_t submitted_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    // Started by the first job, so a table that is only described starts no thread.
    std::thread thread_;
};

}  // namespace ombrix
