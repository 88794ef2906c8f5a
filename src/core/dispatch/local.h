#pragma once
// Local runtime dispatch: prompts to model servers on this machine's loopback address, and the
// unload of an Ollama model. No key is read and no authentication header is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/dispatch/stream.h"

namespace ombrix {

// The channel that speaks Ollama's own API; every other channel speaks the OpenAI-compatible one.
inline constexpr const char* kOllamaChannel = "ollama";

struct LocalRequest {
    std::string channel;
    std::uint16_t port = 0;
    std::string model;
    std::string prompt;
    std::optional<std::uint64_t> max_tokens;
    std::vector<std::uint16_t> custom_blocklist;
};

// Fails with "Blocked by Port Director: {refusal}", the client's own error text, "Local model
// unreachable on port {port}: {error}" (a refused redirect included), "Local model error: {status}"
// or "Bad response from local model: {error}" (a body past kMaxResponseBodyBytes included), and
// "Cancelled" when `cancel` is cancelled while it runs.
Result<DispatchResult> dispatch_local_request(const LocalRequest& request,
                                              const ClientFactory& make_client = client_with_egress_policy,
                                              const std::shared_ptr<CancelToken>& cancel = nullptr);

// The same call with the answer streamed ("stream": true; chat-completions also asks for the usage
// chunk); text and usage go out as events while they arrive. Fails as dispatch_local_request does,
// and with "Cancelled", "Stream ended before the answer was complete" or "Bad response from local
// model: stream event larger than 1 MiB".
Result<DispatchResult> dispatch_local_stream(const LocalRequest& request, const StreamControl& control,
                                             const ClientFactory& make_client = client_with_egress_policy);

// false without any traffic when `channel` is not Ollama's; true when the server accepted the unload.
// The user's blocklist does not apply: freeing memory on a server is never agent traffic. Fails with
// "Blocked by Port Director: {refusal}", the client's own error text, "Could not reach Ollama on port
// {port}: {error}" or "Ollama refused the unload: {status}".
Result<bool> unload_local_model(const std::string& channel, std::uint16_t port, const std::string& model,
                                const ClientFactory& make_client = client_with_egress_policy);

}  // namespace ombrix
