// The chat-completions stream (hosted xAI and OpenAI, LM Studio, vLLM): server-sent events whose data
// is a chunk object, a last chunk with `usage` when the request asked for it, then "[DONE]".
#include "core/dispatch/stream_reader.h"

namespace ombrix {

namespace {

class ChatCompletionsStream final : public StreamReader {
public:
    explicit ChatCompletionsStream(StreamEvents events) : StreamReader(Framing::ServerSentEvents, std::move(events)) {}

private:
    void take(std::string_view event) override {
        if (event == "[DONE]") {
            complete_ = true;
            return;
        }
        auto chunk = read_json(event);
        if (!chunk || !chunk->is_object()) return;
        if (const Json* choices = find_path(*chunk, {"choices"}); choices != nullptr && choices->is_array() && !choices->empty()) {
            add_text(string_or_empty(find_path(choices->front(), {"delta", "content"})));
        }
        if (const Json* usage = find_path(*chunk, {"usage"}); usage != nullptr && usage->is_object()) {
            parts_.prompt_tokens = token_count(find_path(*usage, {"prompt_tokens"}));
            parts_.completion_tokens = token_count(find_path(*usage, {"completion_tokens"}));
            report_usage();
        }
    }
};

}  // namespace

std::unique_ptr<StreamReader> read_chat_completions_stream(StreamEvents events) {
    return std::make_unique<ChatCompletionsStream>(std::move(events));
}

}  // namespace ombrix
