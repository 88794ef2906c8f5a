#pragma once
// A substitute model server that streams its answer over loopback with controlled timing, for the
// streaming commands: each piece of a script is written after its own delay, as one HTTP chunk, on a
// plain socket, so that the test knows the server's clock for every byte and sees the moment the
// client closes the connection.
//
//   StreamServer server;
//   server.answer(dialect_stream(ModelApi::Ollama, {"Hel", "lo"}, Usage{"3", "2"}));
//   ... dispatch_local_stream to server.port() ...
//   EXPECT_TRUE(server.wait_for_close(1s));
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_http_server.h"
#include "fakes/model_servers.h"

namespace ombrix::testing {

using StreamClock = std::chrono::steady_clock;

struct StreamPiece {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // waited before the piece is written
};

struct StreamScript {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<StreamPiece> pieces;
    // After the last piece: end the body properly (the last chunk), or keep the connection open and
    // silent until the client closes it or the server stops, or drop the connection mid-body.
    enum class End { Finish, Hang, Drop } end = End::Finish;
};

// The body of a streamed answer in the API's own dialect: one piece per delta, then the usage (when
// given) and the dialect's last event unless `complete` is false. Each piece waits `every` first.
StreamScript dialect_stream(ModelApi api, const std::vector<std::string>& deltas, const std::optional<Usage>& usage,
                            bool complete = true, std::chrono::milliseconds every = std::chrono::milliseconds(0));

class StreamServer {
public:
    // Port 0: any free loopback port; a fixed port that is taken throws at once, naming what holds it.
    explicit StreamServer(int port = 0);
    ~StreamServer();  // closes every connection and joins
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    int port() const;
    std::string url(std::string_view path = "") const;

    // What every request answers from now on (at start: 404, empty).
    void answer(StreamScript script);

    std::vector<RecordedRequest> requests() const;
    // When each piece went out on the server's clock, across all connections, in order.
    std::vector<StreamClock::time_point> written() const;
    // The time the server saw a client close a connection before the script was done; nothing when
    // that did not happen within `limit`.
    std::optional<StreamClock::time_point> wait_for_close(std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ombrix::testing
