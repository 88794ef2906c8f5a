#pragma once
// What the dispatch commands share: the answer of one model call and the way each call gets its
// HTTP client.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/result.h"

namespace ombrix {

// The answer of one model call. Its JSON keeps this member order.
struct DispatchResult {
    std::string channel;
    std::string model;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t total_tokens = 0;
    std::string text;
};

Json to_json(const DispatchResult& result);

// Builds the client of one call from the caller's blocklist. Commands always use
// client_with_egress_policy; tests hand in a client with a shorter time-out.
using ClientFactory = std::function<Result<HttpClient>(std::vector<std::uint16_t> custom_blocklist)>;

}  // namespace ombrix
