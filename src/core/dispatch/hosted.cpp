#include "core/dispatch/hosted.h"

#include <algorithm>

#include "core/dispatch/wire.h"
#include "core/egress/policy.h"
#include "core/vault/vault.h"

namespace ombrix {

namespace {

constexpr const char* kAnthropicVersion = "2023-06-01";

const HostedProvider* find_provider(const std::string& channel) {
    const auto found = std::find_if(HOSTED_PROVIDERS.begin(), HOSTED_PROVIDERS.end(),
                                    [&](const HostedProvider& entry) { return entry.channel == channel; });
    return found == HOSTED_PROVIDERS.end() ? nullptr : &*found;
}

HttpRequest provider_request(const HostedProvider& provider, const std::string& url, const AgentRequest& request,
                             const std::string& key) {
    auto http = HttpRequest::post_json(url, chat_body(max_tokens_for(request.max_tokens), request.prompt,
                                                      std::string(provider.model)));
    if (provider.dialect == WireDialect::Messages) {
        http.headers.push_back({"x-api-key", key});
        http.headers.push_back({"anthropic-version", kAnthropicVersion});
    } else {
        http.headers.push_back({"Authorization", "Bearer " + key});
    }
    // The pair travels together or not at all: half of it proves nothing.
    if (request.signature && request.public_key) {
        http.headers.push_back({"X-Agent-Signature", *request.signature});
        http.headers.push_back({"X-Agent-Public-Key", *request.public_key});
    }
    return http;
}

}  // namespace

Result<DispatchResult> dispatch_agent_request(const AgentRequest& request, CredentialStore& store,
                                              const ServiceUrls& urls, const ClientFactory& make_client) {
    const HostedProvider* provider = find_provider(request.channel);
    if (provider == nullptr) return fail("Unknown channel: " + request.channel);

    const std::string url = urls.*(provider->base) + std::string(provider->path);
    if (auto verdict = check_url(url, request.custom_blocklist); !verdict) {
        return fail(verdict.blocked_text());
    }
    auto client = make_client(request.custom_blocklist);
    if (!client) return fail(client.error());

    auto key = read_key(store, std::string(provider->provider));
    if (!key) return fail(key.error());

    auto sent = client->send(provider_request(*provider, url, request, *key));
    if (!sent) {
        // A refused redirect is a Port Director decision, reported in its own words.
        if (sent.failure().kind == HttpErrorKind::Refused) return fail(sent.error());
        return fail("Request failed: " + sent.error());
    }
    if (!sent->success()) return fail("Provider error: " + std::to_string(sent->status));

    auto answer = parse_answer(sent->body);
    if (!answer) return fail("Bad provider response: " + answer.error());
    const AnswerParts parts = provider->dialect == WireDialect::Messages ? read_messages_answer(*answer)
                                                                         : read_chat_completions_answer(*answer);
    return DispatchResult{request.channel, std::string(provider->model), parts.prompt_tokens,
                          parts.completion_tokens, parts.total_tokens(), parts.text};
}

}  // namespace ombrix
