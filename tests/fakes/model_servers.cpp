/*
 * Builds response bodies and routes for FakeModelServer, which wraps one FakeHttpServer and keeps
 * a chat path chosen from its ModelApi. The constructor installs a default chat answer, a model
 * list for the two dialects that list models, and an unload answer for the Ollama dialect. Later
 * calls to answer, answer_unload, redirect_chain or list_models replace routes through
 * FakeHttpServer::on. Recorded requests are read back from the inner server and filtered by path.
 */
#include "fakes/model_servers.h"

#include <nlohmann/json.hpp>

namespace ombrix::testing {

namespace {

// Serialises text as a JSON string literal with quotes and escapes, so any answer text can be
// spliced safely into the hand-built bodies below.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

const char* chat_path_of(ModelApi api) {
    switch (api) {
        case ModelApi::Messages: return "/v1/messages";
        case ModelApi::Ollama: return "/api/chat";
        case ModelApi::ChatCompletions:
        case ModelApi::OpenAiRuntime: return "/v1/chat/completions";
    }
    // Reached only for a value outside the four enumerators.
    return "/";
}

}  // namespace

// Bodies are built by string concatenation, not through nlohmann::json, so Usage's raw text goes
// in unparsed: Usage{"11","7"} for Messages ends the body with
// ,"usage":{"input_tokens":11,"output_tokens":7}}.
std::string success_body(ModelApi api, const std::string& text, const std::optional<Usage>& usage) {
    switch (api) {
        case ModelApi::Messages:
            return R"({"id":"msg_01","type":"message","role":"assistant","model":"fake","content":[{"type":"text","text":)" +
                   quoted(text) + R"(}],"stop_reason":"end_turn")" +
                   (usage ? R"(,"usage":{"input_tokens":)" + usage->prompt + R"(,"output_tokens":)" + usage->completion + "}"
                          : std::string()) +
                   "}";
        case ModelApi::ChatCompletions:
        case ModelApi::OpenAiRuntime:
            // total_tokens is deliberately wrong: the core adds the two counts itself.
            return R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)" +
                   quoted(text) + R"(},"finish_reason":"stop"}])" +
                   (usage ? R"(,"usage":{"prompt_tokens":)" + usage->prompt + R"(,"completion_tokens":)" + usage->completion +
                                R"(,"total_tokens":999999})"
                          : std::string()) +
                   "}";
        case ModelApi::Ollama:
            return R"({"model":"fake","created_at":"2024-01-01T00:00:00Z","message":{"role":"assistant","content":)" +
                   quoted(text) + R"(},"done":true)" +
                   (usage ? R"(,"prompt_eval_count":)" + usage->prompt + R"(,"eval_count":)" + usage->completion
                          : std::string()) +
                   "}";
    }
    return "{}";
}

// server_ is declared before chat_path_, so it is constructed and bound first; answer() below
// needs both members.
FakeModelServer::FakeModelServer(ModelApi api, int port) : api_(api), server_(port), chat_path_(chat_path_of(api)) {
    answer(FakeResponse::json(200, success_body(api, "hello", Usage{"11", "7"})));
    if (api == ModelApi::Ollama) {
        answer_unload(FakeResponse::json(200, R"({"model":"fake","created_at":"2024-01-01T00:00:00Z","response":"","done":true,"done_reason":"unload"})"));
        list_models({"llama3.2:latest"});
    } else if (api == ModelApi::OpenAiRuntime) {
        list_models({"local-model"});
    }
}

void FakeModelServer::answer(FakeResponse response) { server_.on("POST", chat_path_, std::move(response)); }

// With redirects = 2, the chat path answers 307 to url("/hop/1") and /hop/1 answers 307 to target.
// With 1, the chat path points straight at target. With 0 or less, nothing is registered and the
// chat path keeps its current answer.
void FakeModelServer::redirect_chain(int redirects, const std::string& target) {
    auto hop = [](int number) { return "/hop/" + std::to_string(number); };
    for (int n = 1; n <= redirects; ++n) {
        const std::string from = n == 1 ? chat_path_ : hop(n - 1);
        const std::string to = n == redirects ? target : server_.url(hop(n));
        server_.on("POST", from, FakeResponse::redirect(307, to));
    }
}

void FakeModelServer::answer_unload(FakeResponse response) { server_.on("POST", "/api/generate", std::move(response)); }

// Entries are {name, model} for the Ollama dialect and {id, object} for every other dialect; an
// empty names list still registers a route that answers an empty array.
void FakeModelServer::list_models(const std::vector<std::string>& names) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : names) {
        list.push_back(api_ == ModelApi::Ollama ? nlohmann::json{{"name", name}, {"model", name}}
                                                : nlohmann::json{{"id", name}, {"object", "model"}});
    }
    if (api_ == ModelApi::Ollama) {
        server_.on("GET", "/api/tags", FakeResponse::json(200, nlohmann::json{{"models", list}}.dump()));
    } else {
        server_.on("GET", "/v1/models", FakeResponse::json(200, nlohmann::json{{"object", "list"}, {"data", list}}.dump()));
    }
}

// Filters a fresh copy returned by requests(), so moving each element out is harmless; only the
// path is matched, with any method.
std::vector<RecordedRequest> FakeModelServer::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : server_.requests()) {
        if (request.path == path) matching.push_back(std::move(request));
    }
    return matching;
}

}  // namespace ombrix::testing
