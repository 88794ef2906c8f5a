#pragma once
// Reading a model's answer while it streams in. The body comes in pieces of any size; the reader cuts
// it into events (server-sent events or one JSON object per line), reads each through the one JSON
// reader and hands the dialect's reading on as progress events:
//   {"type": "delta", "text": "…"}                                   a piece of the answer's text
//   {"type": "usage", "promptTokens": n, "completionTokens": n, "totalTokens": n}   as the server reports it
// A line that is not an event of the dialect is skipped; bytes that are not UTF-8 become U+FFFD.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/dispatch/wire.h"
#include "core/json.h"
#include "core/result.h"

namespace ombrix {

using StreamEvents = std::function<void(const Json& event)>;

// No single event (a line, or the data lines of one server-sent event) may be longer.
inline constexpr std::size_t kMaxStreamEventBytes = 1024 * 1024;

inline constexpr const char* kStreamIncomplete = "Stream ended before the answer was complete";

class StreamReader {
public:
    enum class Framing { ServerSentEvents, JsonLines };

    virtual ~StreamReader() = default;

    // The next bytes of the body. Fails once an event outgrows kMaxStreamEventBytes; the reader takes
    // nothing more after a failure.
    Status feed(std::string_view bytes);
    // The body has ended: the answer read so far when the dialect's last event came, otherwise
    // kStreamIncomplete (the text received until then has gone out as events).
    Result<AnswerParts> finish();

    const AnswerParts& parts() const { return parts_; }
    bool complete() const { return complete_; }

protected:
    StreamReader(Framing framing, StreamEvents events) : framing_(framing), events_(std::move(events)) {}

    // One event's text as valid UTF-8: a server-sent event's data, or one line.
    virtual void take(std::string_view event) = 0;

    void add_text(const std::string& text);  // emits a delta unless empty
    void report_usage();                      // emits the counts in parts_

    AnswerParts parts_;
    bool complete_ = false;

private:
    Status take_line(std::string_view line);
    Status dispatch_pending_data();

    Framing framing_;
    StreamEvents events_;
    std::string buffer_;   // bytes after the last full line
    std::size_t scanned_ = 0;  // of buffer_, known to hold no line end
    std::string data_;     // the data lines of the server-sent event being read
    bool has_data_ = false;
    bool failed_ = false;
};

// chat-completions: "data:" events with choices[0].delta.content, a usage chunk, then "data: [DONE]".
std::unique_ptr<StreamReader> read_chat_completions_stream(StreamEvents events);
// messages: message_start (input tokens), content_block_delta (text), message_delta (output tokens), message_stop.
std::unique_ptr<StreamReader> read_messages_stream(StreamEvents events);
// Ollama's chat: one JSON object per line with message.content; the last has done: true and the counts.
std::unique_ptr<StreamReader> read_ollama_stream(StreamEvents events);

}  // namespace ombrix
