#pragma once
// The running task calls of one front end (the page bridge, the terminal bus), by the caller's name
// for each, so that cancel_call can reach a call and a front end whose caller went away can stop all.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/bus/command_table.h"
#include "core/cancel.h"

namespace ombrix {

class CallRegistry {
public:
    // A new running call under `id` (several may share one: the caller chose the names).
    std::shared_ptr<CancelToken> open(const std::string& id);
    // The call's answer is on its way: from now on it is finished and cannot be cancelled.
    void close(const std::string& id, const std::shared_ptr<CancelToken>& token);

    // Cancels every running call named `id`; false when none runs.
    bool cancel(const std::string& id);
    void cancel_all();

private:
    std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<CancelToken>> running_;
};

// cancel_call: {id} is the caller's id of a running call of the same front end. Answers null, for a
// running call and for an unknown or finished one alike; the cancelled call itself ends with
// "Cancelled" when it honours cancelling.
void register_call_commands(CommandTable& table);

}  // namespace ombrix
