#pragma once
// A substitute HTTP server on 127.0.0.1 and a free port, for tests that need a real peer over
// loopback. Register what each method + path answers; every request is recorded for assertions.
//
//   FakeHttpServer server;
//   server.on("POST", "/v1/chat", FakeResponse::json(200, R"({"ok":true})"));
//   server.on("GET", "/old", FakeResponse::redirect(302, server.url("/new")));
//   ... client.send(HttpRequest::get(server.url("/old"))) ...
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer k");
//
// Paths with no handler answer 404 with an empty body.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::testing {

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw text after '?', empty when none
    // As received, except that headers with an empty value are not seen (httplib drops them).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Case-insensitive; nothing when the header was not sent.
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait this long before answering (cut short when the server stops)

    static FakeResponse json(int status, std::string body);
    static FakeResponse text(int status, std::string body);
    static FakeResponse redirect(int status, std::string location);
    FakeResponse after(std::chrono::milliseconds wait) &&;
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    FakeHttpServer();   // listening when the constructor returns
    // On a fixed loopback port, for programs whose service addresses are compiled in. Throws at once
    // when the port is taken, naming what holds it.
    explicit FakeHttpServer(int port);
    ~FakeHttpServer();  // stops and joins
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:{port}" followed by `path_and_query`.
    std::string url(std::string_view path_and_query = "") const;

    // Replaces any earlier handler for the same method and path (exact match, query ignored).
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, FakeResponse response);

    // Every request received so far, in arrival order (thread-safe copy).
    std::vector<RecordedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it (bound once, then released).
int unused_loopback_port();

}  // namespace ombrix::testing
