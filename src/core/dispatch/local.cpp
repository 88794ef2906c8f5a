/*
 * Sends prompts to a model server on the loopback address. It uses Ollama's own chat endpoint for
 * the Ollama channel and the OpenAI-compatible one for any other. prepare_local_call does the
 * egress check and builds the client and the body. The plain and streaming calls then differ only
 * in how the answer is read, and both name the port in their failure texts. unload_local_model
 * asks Ollama to release a model, judged with an empty blocklist.
 */
#include "core/dispatch/local.h"

#include "core/dispatch/failures.h"
#include "core/dispatch/stream.h"
#include "core/dispatch/wire.h"
#include "core/egress/policy.h"

namespace ombrix {

namespace {

std::string loopback_url(std::uint16_t port, const char* path) {
    return "http://localhost:" + std::to_string(port) + path;
}

}  // namespace

namespace {

// Everything before the send, the same for the plain and the streaming call.
struct LocalCall {
    bool ollama;
    HttpClient client;
    HttpRequest http;
};

Result<LocalCall> prepare_local_call(const LocalRequest& request, const ClientFactory& make_client, bool stream) {
    // An exact match; any other channel name, known or not, is sent the chat-completions format.
    const bool ollama = request.channel == kOllamaChannel;
    const std::string url = loopback_url(request.port, ollama ? "/api/chat" : "/v1/chat/completions");
    if (auto verdict = check_url(url, request.custom_blocklist); !verdict) {
        return fail(verdict.blocked_text());
    }
    auto client = make_client(request.custom_blocklist);
    if (!client) return fail(client.error());

    // The streaming chat-completions body always passes true, asking for the usage chunk.
    const auto max_tokens = max_tokens_for(request.max_tokens);
    std::string body;
    if (stream) {
        body = ollama ? ollama_chat_stream_body(max_tokens, request.prompt, request.model)
                      : chat_stream_body(max_tokens, request.prompt, request.model, true);
    } else {
        body = ollama ? ollama_chat_body(max_tokens, request.prompt, request.model)
                      : chat_body(max_tokens, request.prompt, request.model);
    }
    return LocalCall{ollama, std::move(*client), HttpRequest::post_json(url, std::move(body))};
}

// Built per call because the unreachable text carries the port. With no special case for a refused
// redirect, a port of 1234 reads "Local model unreachable on port 1234: " followed by the client's
// words.
CallTexts local_texts(std::uint16_t port) {
    return CallTexts{
        [port](const HttpError& error) { return std::string(LOCAL_UNREACHABLE) + std::to_string(port) + ": " + error.message; },
        [](long status) { return std::string(LOCAL_MODEL_ERROR) + std::to_string(status); },
        [](const std::string& why) { return std::string(BAD_LOCAL_RESPONSE) + why; },
    };
}

// Unlike the hosted result, the model reported is the one the caller named.
DispatchResult result_of(const LocalRequest& request, const AnswerParts& parts) {
    return DispatchResult{request.channel, request.model, parts.prompt_tokens, parts.completion_tokens,
                          parts.total_tokens(), parts.text};
}

}  // namespace

Result<DispatchResult> dispatch_local_request(const LocalRequest& request, const ClientFactory& make_client,
                                              const std::shared_ptr<CancelToken>& cancel) {
    auto call = prepare_local_call(request, make_client, false);
    if (!call) return Failure{call.error()};
    const CallTexts texts = local_texts(request.port);

    auto answer = run_plain(call->client, call->http, cancel, texts);
    if (!answer) return Failure{answer.error()};
    return result_of(request, call->ollama ? read_ollama_answer(*answer) : read_chat_completions_answer(*answer));
}

Result<DispatchResult> dispatch_local_stream(const LocalRequest& request, const StreamControl& control,
                                             const ClientFactory& make_client) {
    auto call = prepare_local_call(request, make_client, true);
    if (!call) return Failure{call.error()};

    auto events = with_first_token(control.events, control.clock);
    auto reader = call->ollama ? read_ollama_stream(std::move(events)) : read_chat_completions_stream(std::move(events));
    auto parts = run_stream(call->client, call->http, *reader, control, local_texts(request.port));
    if (!parts) return Failure{parts.error()};
    return result_of(request, *parts);
}

Result<bool> unload_local_model(const std::string& channel, std::uint16_t port, const std::string& model,
                                const ClientFactory& make_client) {
    // Returns before any egress check or client is built, so other channels cause no traffic.
    if (channel != kOllamaChannel) return false;
    const std::string url = loopback_url(port, "/api/generate");
    // An empty blocklist: only the policy's own rules judge the address.
    if (auto verdict = check_url(url, {}); !verdict) return fail(verdict.blocked_text());
    auto client = make_client({});
    if (!client) return fail(client.error());

    // Only the status is checked; the body of the answer is not read.
    auto sent = client->send(HttpRequest::post_json(url, ollama_unload_body(model)));
    if (!sent) return fail("Could not reach Ollama on port " + std::to_string(port) + ": " + sent.error());
    if (!sent->success()) return fail("Ollama refused the unload: " + std::to_string(sent->status));
    return true;
}

}  // namespace ombrix
