// Ollama's chat stream: one JSON object per line, each with a piece of message.content; the last one
// has done: true and the counts (prompt_eval_count, eval_count).
#include "core/dispatch/stream_reader.h"

namespace ombrix {

namespace {

class OllamaStream final : public StreamReader {
public:
    explicit OllamaStream(StreamEvents events) : StreamReader(Framing::JsonLines, std::move(events)) {}

private:
    void take(std::string_view event) override {
        auto line = read_json(event);
        if (!line || !line->is_object()) return;
        add_text(string_or_empty(find_path(*line, {"message", "content"})));
        const Json* finished = find_path(*line, {"done"});
        if (finished == nullptr || !finished->is_boolean() || !finished->get<bool>()) return;
        const Json* prompt = find_path(*line, {"prompt_eval_count"});
        const Json* completion = find_path(*line, {"eval_count"});
        parts_.prompt_tokens = token_count(prompt);
        parts_.completion_tokens = token_count(completion);
        if (prompt != nullptr || completion != nullptr) report_usage();
        complete_ = true;
    }
};

}  // namespace

std::unique_ptr<StreamReader> read_ollama_stream(StreamEvents events) {
    return std::make_unique<OllamaStream>(std::move(events));
}

}  // namespace ombrix
