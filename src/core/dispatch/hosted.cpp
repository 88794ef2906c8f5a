/*
 * Sends one prompt from a hosted channel to its provider. The channel picks a table entry, and the
 * entry gives the URL, model, vault account and wire dialect. The egress check, the client and the
 * key all come before any traffic. The plain and streaming calls share prepare_agent_call and the
 * failure texts. They differ only in the body's stream flag and in how the answer is read: whole
 * as JSON, or event by event through the dialect's stream reader. Both end in the same
 * DispatchResult.
 */
#include "core/dispatch/hosted.h"

#include <algorithm>

#include "core/dispatch/failures.h"
#include "core/dispatch/stream.h"
#include "core/dispatch/wire.h"
#include "core/egress/policy.h"
#include "core/vault/vault.h"

namespace ombrix {

namespace {

constexpr const char* kAnthropicVersion = "2023-06-01";

// Linear search over the table; the first exact channel match wins, and no match gives null.
const HostedProvider* find_provider(const std::string& channel) {
    const auto found = std::find_if(HOSTED_PROVIDERS.begin(), HOSTED_PROVIDERS.end(),
                                    [&](const HostedProvider& entry) { return entry.channel == channel; });
    return found == HOSTED_PROVIDERS.end() ? nullptr : &*found;
}

// The Messages dialect takes the key in x-api-key plus a version header, and chat-completions
// takes it as a Bearer token. The streaming body's last flag is true only for chat-completions and
// makes it ask for the usage chunk.
HttpRequest provider_request(const HostedProvider& provider, const std::string& url, const AgentRequest& request,
                             const std::string& key, bool stream) {
    const auto max_tokens = max_tokens_for(request.max_tokens);
    const std::string model(provider.model);
    const bool messages = provider.dialect == WireDialect::Messages;
    auto http = HttpRequest::post_json(url, stream ? chat_stream_body(max_tokens, request.prompt, model, !messages)
                                                   : chat_body(max_tokens, request.prompt, model));
    if (messages) {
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

// Everything before the send, the same for the plain and the streaming call.
struct AgentCall {
    const HostedProvider* provider;
    HttpClient client;
    HttpRequest http;
};

Result<AgentCall> prepare_agent_call(const AgentRequest& request, CredentialStore& store, const ServiceUrls& urls,
                                     const ClientFactory& make_client, bool stream) {
    const HostedProvider* provider = find_provider(request.channel);
    if (provider == nullptr) return fail("Unknown channel: " + request.channel);

    // `base` points to a ServiceUrls member, so the configured base address for this provider is
    // joined with the table's path.
    const std::string url = urls.*(provider->base) + std::string(provider->path);
    // A refused URL fails with the policy's own blocked sentence, which failure_kind classes as
    // blocked.
    if (auto verdict = check_url(url, request.custom_blocklist); !verdict) {
        return fail(verdict.blocked_text());
    }
    auto client = make_client(request.custom_blocklist);
    if (!client) return fail(client.error());

    // The key is read last, so an unknown channel, a blocked URL or a failed client never touches
    // the vault.
    auto key = read_key(store, std::string(provider->provider));
    if (!key) return fail(key.error());
    return AgentCall{provider, std::move(*client), provider_request(*provider, url, request, *key, stream)};
}

// Cancels and oversized bodies are handled by unsent_call_text before this point. Every other
// transport error gets the Request failed lead-in, which failure_kind classes as unreachable.
std::string unsent_text(const HttpError& error) {
    // A refused redirect is a Port Director decision, reported in its own words.
    if (error.kind == HttpErrorKind::Refused) return error.message;
    return std::string(REQUEST_FAILED) + error.message;
}

// Built once and shared by both hosted calls. The status and body texts only prefix the status
// number or the lower layer's words, so status 429 reads "Provider error: 429".
const CallTexts kProviderTexts{
    unsent_text,
    [](long status) { return std::string(PROVIDER_ERROR) + std::to_string(status); },
    [](const std::string& why) { return std::string(BAD_PROVIDER_RESPONSE) + why; },
};

// The reported model is the table's fixed model for the channel, not one taken from the server's
// answer.
DispatchResult result_of(const AgentRequest& request, const HostedProvider& provider, const AnswerParts& parts) {
    return DispatchResult{request.channel, std::string(provider.model), parts.prompt_tokens, parts.completion_tokens,
                          parts.total_tokens(), parts.text};
}

}  // namespace

Result<DispatchResult> dispatch_agent_request(const AgentRequest& request, CredentialStore& store,
                                              const ServiceUrls& urls, const ClientFactory& make_client,
                                              const std::shared_ptr<CancelToken>& cancel) {
    auto call = prepare_agent_call(request, store, urls, make_client, false);
    if (!call) return Failure{call.error()};

    auto answer = run_plain(call->client, call->http, cancel, kProviderTexts);
    if (!answer) return Failure{answer.error()};
    // The dialect in the provider's table entry decides which reader parses the body.
    const AnswerParts parts = call->provider->dialect == WireDialect::Messages ? read_messages_answer(*answer)
                                                                               : read_chat_completions_answer(*answer);
    return result_of(request, *call->provider, parts);
}

Result<DispatchResult> dispatch_agent_stream(const AgentRequest& request, CredentialStore& store,
                                             const ServiceUrls& urls, const StreamControl& control,
                                             const ClientFactory& make_client) {
    auto call = prepare_agent_call(request, store, urls, make_client, true);
    if (!call) return Failure{call.error()};

    // Wraps the caller's sink so a firstToken event, timed by control.clock, goes out once before
    // the first delta.
    auto events = with_first_token(control.events, control.clock);
    auto reader = call->provider->dialect == WireDialect::Messages ? read_messages_stream(std::move(events))
                                                                   : read_chat_completions_stream(std::move(events));
    // The reader gathers text and token counts from the events, and any stream failure reads with
    // the same provider texts as the plain call.
    auto parts = run_stream(call->client, call->http, *reader, control, kProviderTexts);
    if (!parts) return Failure{parts.error()};
    return result_of(request, *call->provider, *parts);
}

}  // namespace ombrix
