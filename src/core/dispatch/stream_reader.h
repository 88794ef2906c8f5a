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
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatch/wire.h"
#include "core/json.h"
#include "core/result.h"

namespace ombrix {

using StreamEvents = std::function<void(const Json& event)>;

// No single event (a line, or the data lines of one server-sent event) may be longer.
inline constexpr std::size_t kMaxStreamEventBytes = 1024 * 1024;
// A whole answer's text, and every byte of its stream (events, comments and keep-alives included):
// far past any real answer, and a bound on what a server that never stops can make us hold.
inline constexpr std::size_t kMaxAnswerTextBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxStreamBytes = 16 * 1024 * 1024;

inline constexpr const char* kStreamIncomplete = "Stream ended before the answer was complete";

class StreamReader {
public:
    enum class Framing { ServerSentEvents, JsonLines };

    virtual ~StreamReader() = default;

    // The next bytes of the body. Lines end with LF, CRLF or CR, and a leading byte order mark is not
    // part of the first line. Fails once an event outgrows kMaxStreamEventBytes ("stream event larger
    // than 1 MiB"), the text kMaxAnswerTextBytes ("answer larger than 4 MiB") or the bytes
    // kMaxStreamBytes ("stream larger than 16 MiB"); the reader takes nothing more after a failure,
    // and nothing after the dialect's last event.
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

    void add_text(const std::string& text);  // emits a delta unless empty; past the text's limit, fails the reader
    void report_usage();                      // emits the counts in parts_

    AnswerParts parts_;
    bool complete_ = false;

private:
    Status take_line(std::string_view line);
    Status dispatch_pending_data();

    Status fail_with(std::string message);
    // Drops a byte order mark at the body's start; false while the bytes so far could still be one.
    bool past_byte_order_mark();

    Framing framing_;
    StreamEvents events_;
    std::string buffer_;   // bytes after the last full line
    std::size_t scanned_ = 0;  // of buffer_, known to hold no line end
    std::string data_;     // the data lines of the server-sent event being read
    bool has_data_ = false;
    bool started_ = false;    // the body's first bytes were checked for a byte order mark
    bool after_cr_ = false;   // the last line ended with a CR at the end of the bytes: a next LF belongs to it
    std::size_t received_ = 0;
    std::optional<std::string> failure_;
};

// chat-completions: "data:" events with choices[0].delta.content, a usage chunk, then "data: [DONE]".
std::unique_ptr<StreamReader> read_chat_completions_stream(StreamEvents events);
// messages: message_start (input tokens), content_block_delta (text), message_delta (output tokens), message_stop.
std::unique_ptr<StreamReader> read_messages_stream(StreamEvents events);
// Ollama's chat: one JSON object per line with message.content; the last has done: true and the counts.
std::unique_ptr<StreamReader> read_ollama_stream(StreamEvents events);

}  // namespace ombrix
