#include "core/dispatch/local.h"

#include "core/dispatch/wire.h"
#include "core/egress/policy.h"

namespace ombrix {

namespace {

std::string loopback_url(std::uint16_t port, const char* path) {
    return "http://localhost:" + std::to_string(port) + path;
}

}  // namespace

Result<DispatchResult> dispatch_local_request(const LocalRequest& request, const ClientFactory& make_client) {
    const bool ollama = request.channel == kOllamaChannel;
    const std::string url = loopback_url(request.port, ollama ? "/api/chat" : "/v1/chat/completions");
    if (auto verdict = check_url(url, request.custom_blocklist); !verdict) {
        return fail(verdict.blocked_text());
    }
    auto client = make_client(request.custom_blocklist);
    if (!client) return fail(client.error());

    const auto max_tokens = max_tokens_for(request.max_tokens);
    auto body = ollama ? ollama_chat_body(max_tokens, request.prompt, request.model)
                       : chat_body(max_tokens, request.prompt, request.model);
    auto sent = client->send(HttpRequest::post_json(url, std::move(body)));
    if (!sent) return fail("Local model unreachable on port " + std::to_string(request.port) + ": " + sent.error());
    if (!sent->success()) return fail("Local model error: " + std::to_string(sent->status));

    auto answer = parse_answer(sent->body);
    if (!answer) return fail("Bad response from local model: " + answer.error());
    const AnswerParts parts = ollama ? read_ollama_answer(*answer) : read_chat_completions_answer(*answer);
    return DispatchResult{request.channel, request.model, parts.prompt_tokens, parts.completion_tokens,
                          parts.total_tokens(), parts.text};
}

Result<bool> unload_local_model(const std::string& channel, std::uint16_t port, const std::string& model,
                                const ClientFactory& make_client) {
    if (channel != kOllamaChannel) return false;
    const std::string url = loopback_url(port, "/api/generate");
    if (auto verdict = check_url(url, {}); !verdict) return fail(verdict.blocked_text());
    auto client = make_client({});
    if (!client) return fail(client.error());

    auto sent = client->send(HttpRequest::post_json(url, ollama_unload_body(model)));
    if (!sent) return fail("Could not reach Ollama on port " + std::to_string(port) + ": " + sent.error());
    if (!sent->success()) return fail("Ollama refused the unload: " + std::to_string(sent->status));
    return true;
}

}  // namespace ombrix
