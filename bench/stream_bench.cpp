// What the core adds to a streamed answer, through `ombrix bus` as a child process against a
// substitute Ollama that streams on loopback:
//   - per event: the server writes a delta (its own clock) -> the bus's event line for it is read here;
//   - cancel: cancel_call written -> the server sees the connection close.
// Both clocks are this process's steady clock (the server is a thread here).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/stream_server.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
using ombrix::Json;
using ombrix::testing::BusProcess;
using ombrix::testing::dialect_stream;
using ombrix::testing::ModelApi;
using ombrix::testing::StreamClock;
using ombrix::testing::StreamScript;
using ombrix::testing::StreamServer;

namespace {

// Summary of one sorted set of samples, all in milliseconds.
struct Figures {
    double median, p95, max;
};

// Takes the vector by value so sorting leaves the caller's data alone. A quantile q picks index
// floor(q * size), capped at the last element: with 20 values the median is values[10], and p95 is
// values[19], the same as the max.
Figures figures(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    return {at(0.5), at(0.95), values.back()};
}

// Kept as a fraction of a millisecond so that sub-millisecond gaps are not lost.
double ms_between(StreamClock::time_point from, StreamClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Builds the bus request for a local streamed call against the fake server's port, under the given
// request id.
Json local_stream(int id, int port) {
    return ombrix::testing::bus_request(id, "dispatch_local_stream",
                                        {{"channel", "ollama"}, {"port", port}, {"model", "m"}, {"prompt", "bench"}});
}

}  // namespace

int main() {
    constexpr int kRuns = 20;
    constexpr int kDeltas = 25;
    BusProcess bus(OMBRIX_BINARY);
    StreamServer server;
    // The same scripted answer serves every run: kDeltas deltas of "token ".
    server.answer(dialect_stream(ModelApi::Ollama, std::vector<std::string>(kDeltas, "token "), std::nullopt, true, 10ms));

    std::vector<double> per_event;
    int id = 0;
    for (int run = 0; run < kRuns; ++run) {
        // written() keeps collecting one time point per delta across runs, so this index marks
        // where this run's deltas begin; the i-th delta line read here is paired with
        // written[first_piece + i].
        const std::size_t first_piece = server.written().size();
        bus.send(local_stream(++id, server.port()));
        std::vector<StreamClock::time_point> received;
        for (;;) {
            Json line = bus.next_answer(30s);
            // The clock is read right after the line arrives and before it is inspected, so
            // parsing the JSON is not counted. The first line without an "event" key ends the run.
            const auto at = StreamClock::now();
            if (!line.contains("event")) break;
            if (line["event"]["type"] == "delta") received.push_back(at);
        }
        const auto written = server.written();
        // Pairs only as many deltas as both sides have, so a delta missing on either side shortens
        // the pairing instead of reading past the end.
        for (std::size_t i = 0; i < received.size() && first_piece + i < written.size(); ++i) {
            per_event.push_back(ms_between(written[first_piece + i], received[i]));
        }
    }
    const auto events = figures(per_event);
    std::printf("stream: server's delta written -> event line read, %zu events over %d runs: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                per_event.size(), kRuns, events.median, events.p95, events.max);

    constexpr int kCancels = 30;
    std::vector<double> cancels;
    for (int run = 0; run < kCancels; ++run) {
        // A fresh server each run, so each cancel is timed against its own connection.
        StreamServer slow;
        auto script = dialect_stream(ModelApi::Ollama, {"first"}, std::nullopt, false);
        // One delta, then the server holds the connection open, so only the cancel can end it.
        script.end = StreamScript::End::Hang;
        slow.answer(script);
        const int call = ++id;
        bus.send(local_stream(call, slow.port()));
        // Waits for the first delta, so the cancel lands on a stream that is already flowing.
        for (Json line = bus.next_answer(30s); !(line.contains("event") && line["event"]["type"] == "delta");) line = bus.next_answer(30s);
        const auto sent = StreamClock::now();
        bus.send(ombrix::testing::bus_request(++id, "cancel_call", {{"id", call}}));
        // An empty result after 10 s means no close was seen, and that run is left out of the
        // figures.
        const auto closed = slow.wait_for_close(10s);
        if (closed) cancels.push_back(ms_between(sent, *closed));
        // Drains until two non-event answers have arrived, one per request sent in this run, so
        // leftover lines do not feed into the next run's reads.
        for (int answers = 0; answers < 2;) {
            if (!bus.next_answer(30s).contains("event")) ++answers;
        }
    }
    const auto cancel = figures(cancels);
    std::printf("stream: cancel_call written -> server sees the close, %zu runs: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                cancels.size(), cancel.median, cancel.p95, cancel.max);
    return 0;
}
