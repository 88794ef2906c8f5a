#pragma once
// What the plain and the streaming model call share: how one dialect's failures read, and the plain
// call's send-and-parse.
#include <functional>
#include <memory>
#include <string>

#include "core/cancel.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/result.h"

namespace ombrix {

inline constexpr const char* kCancelledText = "Cancelled";

// How the failures of one dialect's call read.
struct CallTexts {
    // A response that never came (transport, time-out, refused redirect) and a non-success status.
    std::function<std::string(const HttpError&)> unsent;
    std::function<std::string(long status)> status;
    // The body's fault: not JSON, too large, or (streaming) an event or answer too large.
    std::function<std::string(const std::string& why)> bad_body;
};

// The words for a send that gave no usable response: "Cancelled" for a cancel, the body's fault for
// a body past the client's limit, otherwise `texts.unsent`.
std::string unsent_call_text(const HttpError& error, const CallTexts& texts);

// Sends `request` and reads its success body as JSON. Cancelling `cancel` ends the call with
// "Cancelled" at once and closes the connection.
Result<Json> run_plain(HttpClient& client, const HttpRequest& request, const std::shared_ptr<CancelToken>& cancel,
                       const CallTexts& texts);

}  // namespace ombrix
