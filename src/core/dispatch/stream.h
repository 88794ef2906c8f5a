#pragma once
// The streaming form of a model call: the same request, checks and answer as the plain call, with the
// answer's text and usage reported as events while it arrives, and a way to stop it.
#include <memory>

#include "core/cancel.h"
#include "core/clock.h"
#include "core/dispatch/call.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/stream_reader.h"
#include "core/net/http_client.h"

namespace ombrix {

struct StreamControl {
    // Gets the reader's events and, before the first delta, {"type": "firstToken", "ms": n}: the
    // milliseconds from the request's start to the first text.
    StreamEvents events;
    // Cancelling ends the call with "Cancelled" and closes the connection at once.
    std::shared_ptr<CancelToken> cancel;
    // Times the firstToken event.
    SteadyClock clock = std::chrono::steady_clock::now;
};

// Sends `request` with the stream `reader` reading its success body. The dialect's last event ends the
// call with the answer: nothing after it is read, and the server need not close. Fails with `texts`'
// words, "Cancelled", or kStreamIncomplete when the body ended before the dialect's last event.
Result<AnswerParts> run_stream(HttpClient& client, const HttpRequest& request, StreamReader& reader,
                               const StreamControl& control, const CallTexts& texts);

// Wraps `events` so that the first delta is preceded by the firstToken event: the whole milliseconds
// `clock` moved on from this call to that delta.
StreamEvents with_first_token(StreamEvents events, SteadyClock clock);

}  // namespace ombrix
