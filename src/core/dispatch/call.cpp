/*
 * Turns a send that gave no usable response into one dialect's failure sentence, and runs a plain
 * model call from the send to the parsed JSON body.
 */
#include "core/dispatch/call.h"

#include "core/dispatch/wire.h"

namespace ombrix {

std::string unsent_call_text(const HttpError& error, const CallTexts& texts) {
    switch (error.kind) {
        case HttpErrorKind::Cancelled: return kCancelledText;
        case HttpErrorKind::TooLarge: return texts.bad_body(error.message);
        default: return texts.unsent(error);
    }
}

Result<Json> run_plain(HttpClient& client, const HttpRequest& request, const std::shared_ptr<CancelToken>& cancel,
                       const CallTexts& texts) {
    SendControl control;
    control.cancel = cancel;
    auto sent = client.send(request, control);
    // Each failure stage maps to its own CallTexts entry, so the sentence's lead-in tells apart a
    // transport fault, a bad status and a bad body.
    if (!sent) return fail(unsent_call_text(sent.failure(), texts));
    if (!sent->success()) return fail(texts.status(sent->status));
    auto answer = parse_answer(sent->body);
    if (!answer) return fail(texts.bad_body(answer.error()));
    return answer;
}

}  // namespace ombrix
