#pragma once
// Hosted provider dispatch: one prompt from one hosted channel to its provider's API, through the
// egress policy, with the provider's key from the vault.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/dispatch/stream.h"
#include "core/service_urls.h"
#include "core/vault/credential_store.h"

namespace ombrix {

enum class WireDialect { Messages, ChatCompletions };

struct HostedProvider {
    std::string_view channel;   // as the console names it; matched exactly
    std::string_view provider;  // the vault account holding its key
    std::string ServiceUrls::*base;
    std::string_view path;
    std::string_view model;
    WireDialect dialect;
};

inline const std::array<HostedProvider, 3> HOSTED_PROVIDERS{{
    {"claude", "anthropic", &ServiceUrls::anthropic, "/v1/messages", "claude-3-5-sonnet-20241022", WireDialect::Messages},
    {"dream", "openai", &ServiceUrls::openai, "/v1/chat/completions", "gpt-4o-mini", WireDialect::ChatCompletions},
    {"grok", "grok", &ServiceUrls::xai, "/v1/chat/completions", "grok-beta", WireDialect::ChatCompletions},
}};

struct AgentRequest {
    std::string channel;
    std::string prompt;
    std::optional<std::uint64_t> max_tokens;
    std::optional<std::string> signature;
    std::optional<std::string> public_key;
    std::vector<std::uint16_t> custom_blocklist;
};

// Fails with "Unknown channel: {channel}", "Blocked by Port Director: {refusal}", the client's own
// error text, the vault's read error, "Request failed: {error}", "Blocked by Port Director on
// redirect: {refusal}", "Provider error: {status}" or "Bad provider response: {error}" (a body past
// kMaxResponseBodyBytes included), and "Cancelled" when `cancel` is cancelled while it runs.
Result<DispatchResult> dispatch_agent_request(const AgentRequest& request, CredentialStore& store,
                                              const ServiceUrls& urls,
                                              const ClientFactory& make_client = client_with_egress_policy,
                                              const std::shared_ptr<CancelToken>& cancel = nullptr);

// The same call with the answer streamed: the body also carries "stream": true (and, for
// chat-completions, asks for the usage chunk); text and usage go out as events while they arrive.
// Fails as dispatch_agent_request does, and with "Cancelled", "Stream ended before the answer was
// complete" or "Bad provider response: stream event larger than 1 MiB".
Result<DispatchResult> dispatch_agent_stream(const AgentRequest& request, CredentialStore& store,
                                             const ServiceUrls& urls, const StreamControl& control,
                                             const ClientFactory& make_client = client_with_egress_policy);

}  // namespace ombrix
