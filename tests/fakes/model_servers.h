#pragma once
// Substitute model servers over loopback, one per wire dialect the core speaks: the hosted messages
// API, hosted chat-completions, Ollama (chat, generate, tags) and an OpenAI-compatible local runtime.
// Each answers its chat path with a success in its own shape until told otherwise, and records
// every request (method, path, headers, body bytes) through FakeHttpServer.
//
//   FakeModelServer claude(ModelApi::Messages);
//   claude.answer(FakeResponse::text(200, "<html>"));       // any status, any body, any delay
//   claude.redirect_chain(7, claude.url("/never"));         // seven 307 hops
//   EXPECT_EQ(claude.chat_requests().at(0).body, R"({"max_tokens":200,...})");
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_http_server.h"

namespace ombrix::testing {

enum class ModelApi {
    Messages,         // POST /v1/messages
    ChatCompletions,  // POST /v1/chat/completions (hosted)
    Ollama,           // POST /api/chat, POST /api/generate, GET /api/tags
    OpenAiRuntime,    // POST /v1/chat/completions, GET /v1/models (LM Studio, vLLM, ...)
};

// Token counts as the server writes them: raw JSON text, so a test can send -3, 2.5 or "7".
struct Usage {
    std::string prompt;
    std::string completion;
};

// A success answer in the API's own shape, with `text` as the answer; no token members without `usage`.
std::string success_body(ModelApi api, const std::string& text, const std::optional<Usage>& usage);

class FakeModelServer {
public:
    // Port 0: any free loopback port.
    explicit FakeModelServer(ModelApi api, int port = 0);

    int port() const { return server_.port(); }
    // "http://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "") const { return server_.url(path); }
    const std::string& chat_path() const { return chat_path_; }

    // What the chat path answers from now on. At start: success_body(api, "hello", Usage{"11", "7"}).
    void answer(FakeResponse response);
    // The chat path answers 307 to /hop/1, that one 307 to /hop/2, and so on; redirect number
    // `redirects` points at `target`. A 307 keeps the method and the body.
    void redirect_chain(int redirects, const std::string& target);
    // Ollama: what /api/generate answers (at start 200 with a JSON body).
    void answer_unload(FakeResponse response);
    // Ollama's /api/tags or the runtime's /v1/models lists these names.
    void list_models(const std::vector<std::string>& names);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    std::vector<RecordedRequest> chat_requests() const { return requests_to(chat_path_); }

private:
    ModelApi api_;
    FakeHttpServer server_;
    std::string chat_path_;
};

}  // namespace ombrix::testing
