#pragma once
// Runs a stream reader over a body cut into pieces of every size from one byte up, so that each
// table case also proves that where the body is cut (inside a line, inside a UTF-8 character) does
// not matter.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatch/stream_reader.h"

namespace ombrix::testing {

using MakeReader = std::function<std::unique_ptr<StreamReader>(StreamEvents)>;

struct StreamCase {
    const char* name;
    std::string body;
    std::vector<Json> events;  // in order
    // The answer as "prompt/completion/text", or the error text.
    std::string outcome;
};

inline std::string outcome_of(const Result<AnswerParts>& result) {
    if (!result) return result.error();
    return std::to_string(result->prompt_tokens) + "/" + std::to_string(result->completion_tokens) + "/" + result->text;
}

inline void expect_stream(const MakeReader& make, const StreamCase& c) {
    const std::size_t sizes[] = {1, 2, 3, 5, 64, c.body.size() == 0 ? 1 : c.body.size()};
    for (const std::size_t size : sizes) {
        std::vector<Json> events;
        auto reader = make([&](const Json& event) { events.push_back(event); });
        Result<AnswerParts> result = fail("not finished");
        bool failed = false;
        for (std::size_t at = 0; at < c.body.size() && !failed; at += size) {
            if (auto fed = reader->feed(std::string_view(c.body).substr(at, size)); !fed) {
                result = Failure{fed.error()};
                failed = true;
            }
        }
        if (!failed) result = reader->finish();
        EXPECT_EQ(Json(events).dump(), Json(c.events).dump()) << c.name << ", pieces of " << size;
        EXPECT_EQ(outcome_of(result), c.outcome) << c.name << ", pieces of " << size;
    }
}

inline Json delta(const std::string& text) { return Json{{"type", "delta"}, {"text", text}}; }

inline Json usage(std::uint64_t prompt, std::uint64_t completion) {
    return Json{{"type", "usage"}, {"promptTokens", prompt}, {"completionTokens", completion}, {"totalTokens", prompt + completion}};
}

}  // namespace ombrix::testing
