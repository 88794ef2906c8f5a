/*
 * Tracks the running task calls of one front end by their caller-chosen ids, keyed in a multimap
 * under one mutex. open registers a token before the task is queued, and close removes exactly
 * that token. cancel and cancel_all copy the tokens out under the lock and then fire them outside
 * it. The cancel_call command reaches the registry through the call context.
 */
#include "core/bus/call_registry.h"

#include <vector>

namespace ombrix {

std::shared_ptr<CancelToken> CallRegistry::open(const std::string& id) {
    auto token = std::make_shared<CancelToken>();
    std::lock_guard lock(mutex_);
    running_.emplace(id, token);
    return token;
}

// Tokens are matched by identity, so another call sharing the id stays registered, and an unknown
// pair changes nothing.
void CallRegistry::close(const std::string& id, const std::shared_ptr<CancelToken>& token) {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (it->second == token) {
            running_.erase(it);
            return;
        }
    }
}

bool CallRegistry::cancel(const std::string& id) {
    std::vector<std::shared_ptr<CancelToken>> found;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = running_.equal_range(id);
        for (auto it = first; it != last; ++it) found.push_back(it->second);
    }
    // Outside our lock: a token's waker takes the token's own lock and may wait on the transfer.
    for (auto& token : found) token->cancel();
    return !found.empty();
}

void CallRegistry::cancel_all() {
    std::vector<std::shared_ptr<CancelToken>> found;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, token] : running_) found.push_back(token);
    }
    for (auto& token : found) token->cancel();
}

void register_call_commands(CommandTable& table) {
    table.add({"cancel_call",
               {required("id", ArgType::CallId)},
               RunMode::Immediate,
               shape::null(),
               [](const Args& args, const CallContext& context) -> Answer {
                   // The front end names calls by the JSON text of their ids, so a number 7
                   // matches the text 7 and a string "7" matches "\"7\"".
                   if (context.calls != nullptr) context.calls->cancel(to_json_text(args.json("id")));
                   return Json(nullptr);
               }});
}

}  // namespace ombrix
