#include "core/dispatch/stream.h"

#include <chrono>

namespace ombrix {

StreamEvents with_first_token(StreamEvents events) {
    const auto start = std::chrono::steady_clock::now();
    return [events = std::move(events), start, first = true](const Json& event) mutable {
        if (first && event.value("type", "") == "delta") {
            first = false;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            events(Json{{"type", "firstToken"}, {"ms", elapsed.count()}});
        }
        events(event);
    };
}

Result<AnswerParts> run_stream(HttpClient& client, const HttpRequest& request, StreamReader& reader,
                               const StreamControl& control, const CallTexts& texts) {
    std::optional<std::string> reader_fault;
    SendControl send;
    send.cancel = control.cancel;
    send.on_body = [&](std::string_view bytes) {
        if (auto fed = reader.feed(bytes); !fed) {
            reader_fault = fed.error();
            return false;
        }
        return true;
    };
    auto sent = client.send(request, send);
    if (!sent) {
        switch (sent.failure().kind) {
            case HttpErrorKind::Cancelled: return fail(kCancelledText);
            case HttpErrorKind::Stopped: return fail(texts.bad_body(reader_fault.value_or(sent.error())));
            default:
                // A server that closes after its last event has still given the whole answer.
                if (reader.complete()) return reader.parts();
                return fail(texts.unsent(sent.failure()));
        }
    }
    if (!sent->success()) return fail(texts.status(sent->status));
    auto answer = reader.finish();
    if (!answer) {
        // The reader fails only for an oversized event, or for an answer that ended too early.
        if (answer.error() == kStreamIncomplete) return answer;
        return fail(texts.bad_body(answer.error()));
    }
    return answer;
}

}  // namespace ombrix
