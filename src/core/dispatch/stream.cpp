#include "core/dispatch/stream.h"

#include <chrono>

namespace ombrix {

StreamEvents with_first_token(StreamEvents events, SteadyClock clock) {
    const auto start = clock();
    return [events = std::move(events), clock = std::move(clock), start, first = true](const Json& event) mutable {
        if (first && event.value("type", "") == "delta") {
            first = false;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start);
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
        return !reader.complete();  // the answer is whole: whatever the server sends next is not read
    };
    auto sent = client.send(request, send);
    if (!sent) {
        if (reader_fault) return fail(texts.bad_body(*reader_fault));
        // Stopped at the last event, or a server that failed after it: the answer is whole either way.
        if (reader.complete() && sent.failure().kind != HttpErrorKind::Cancelled) return reader.parts();
        return fail(unsent_call_text(sent.failure(), texts));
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
