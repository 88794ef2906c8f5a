// The firstToken event: the time from a streaming call's start to its first text, on the clock the
// call is given.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/dispatch/local.h"
#include "core/dispatch/stream.h"
#include "fakes/stream_server.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::ModelApi;
using testing::StreamServer;
using testing::Usage;

// A clock that stands still until the test moves it.
struct HeldClock {
    std::chrono::steady_clock::time_point now{};
    SteadyClock read() {
        return [this] { return now; };
    }
};

Json delta(const char* text) { return Json{{"type", "delta"}, {"text", text}}; }

TEST(FirstToken, IsTheWholeMillisecondsFromTheStartToTheFirstDeltaAndComesOnce) {
    HeldClock clock;
    std::vector<Json> seen;
    auto events = with_first_token([&](const Json& event) { seen.push_back(event); }, clock.read());
    clock.now += 30ms;
    const Json usage = {{"type", "usage"}, {"promptTokens", 3}, {"completionTokens", 0}, {"totalTokens", 3}};
    events(usage);  // not text: no first token yet
    clock.now += 1234ms + 999us;
    events(delta("Hel"));
    clock.now += 5s;
    events(delta("lo"));
    const std::vector<Json> expected = {usage, {{"type", "firstToken"}, {"ms", 1264}}, delta("Hel"), delta("lo")};
    EXPECT_EQ(Json(seen).dump(), Json(expected).dump());
}

TEST(FirstToken, AStreamedLocalCallTimesItOnTheClockItIsGiven) {
    StreamServer server;
    server.answer(testing::dialect_stream(ModelApi::Ollama, {"Hel", "lo"}, Usage{"3", "2"}));
    // Each reading is 250 ms after the one before: the call's start, then its first text.
    HeldClock clock;
    std::vector<Json> seen;
    StreamControl control;
    control.events = [&](const Json& event) { seen.push_back(event); };
    control.cancel = std::make_shared<CancelToken>();
    control.clock = [&] { return clock.now += 250ms; };

    LocalRequest request;
    request.channel = "ollama";
    request.port = static_cast<std::uint16_t>(server.port());
    request.model = "m";
    request.prompt = "hi";
    auto result = dispatch_local_stream(request, control);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Json{{"type", "firstToken"}, {"ms", 250}}));
    EXPECT_EQ(seen[1], delta("Hel"));
}

}  // namespace
}  // namespace ombrix
