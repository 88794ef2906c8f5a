#pragma once
// The streaming form of a model call: the same request, checks and answer as the plain call, with the
// answer's text and usage reported as events while it arrives, and a way to stop it.
#include <memory>

#include "core/cancel.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/stream_reader.h"
#include "core/net/http_client.h"

namespace ombrix {

inline constexpr const char* kCancelledText = "Cancelled";

struct StreamControl {
    // Gets the reader's events and, before the first delta, {"type": "firstToken", "ms": n}: the
    // milliseconds from the request's start to the first text.
    StreamEvents events;
    // Cancelling ends the call with "Cancelled" and closes the connection at once.
    std::shared_ptr<CancelToken> cancel;
};

// How the failures of one dialect's call read; the streaming path shares them with the plain one.
struct CallTexts {
    // A response that never came (transport, time-out, refused redirect) and a non-success status.
    std::function<std::string(const HttpError&)> unsent;
    std::function<std::string(long status)> status;
    // The body's fault: not JSON, or (streaming) an event too large.
    std::function<std::string(const std::string& why)> bad_body;
};

// Sends `request` with the stream `reader` reading its success body. Fails with `texts`' words,
// "Cancelled", or kStreamIncomplete when the body ended before the dialect's last event.
Result<AnswerParts> run_stream(HttpClient& client, const HttpRequest& request, StreamReader& reader,
                               const StreamControl& control, const CallTexts& texts);

// Wraps `control`'s sink so that the first delta is preceded by the firstToken event, timed from now.
StreamEvents with_first_token(StreamEvents events);

}  // namespace ombrix
