// The messages stream (hosted Anthropic): server-sent events typed by their JSON `type`.
// message_start carries the input tokens, content_block_delta the text, message_delta the output
// tokens so far, and message_stop ends the answer.
#include "core/dispatch/stream_reader.h"

namespace ombrix {

namespace {

class MessagesStream final : public StreamReader {
public:
    explicit MessagesStream(StreamEvents events) : StreamReader(Framing::ServerSentEvents, std::move(events)) {}

private:
    void take(std::string_view event) override {
        auto message = read_json(event);
        if (!message || !message->is_object()) return;
        const std::string type = string_or_empty(find_path(*message, {"type"}));
        if (type == "message_start") {
            parts_.prompt_tokens = token_count(find_path(*message, {"message", "usage", "input_tokens"}));
            parts_.completion_tokens = token_count(find_path(*message, {"message", "usage", "output_tokens"}));
        } else if (type == "content_block_delta") {
            add_text(string_or_empty(find_path(*message, {"delta", "text"})));
        } else if (type == "message_delta") {
            const Json* usage = find_path(*message, {"usage"});
            if (usage == nullptr || !usage->is_object()) return;
            // Output tokens are the running total; some servers repeat the input tokens here as well.
            parts_.completion_tokens = token_count(find_path(*usage, {"output_tokens"}));
            if (const Json* input = find_path(*usage, {"input_tokens"}); input != nullptr) parts_.prompt_tokens = token_count(input);
            report_usage();
        } else if (type == "message_stop") {
            complete_ = true;
        }
    }
};

}  // namespace

std::unique_ptr<StreamReader> read_messages_stream(StreamEvents events) {
    return std::make_unique<MessagesStream>(std::move(events));
}

}  // namespace ombrix
