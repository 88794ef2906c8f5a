#pragma once
// The one HTTP client of the core: a libcurl easy handle driven to its end by a multi handle, so a
// send blocks its worker task like the easy interface would, yet a cancel from another thread wakes
// it at once. Redirects are followed by our own loop so that every hop is judged by the egress policy
// before it is sent; there is no client that skips the judgement. Refusals fail the request with
// kind Refused: "Blocked by Port Director: {refusal}" for the first hop, "Blocked by Port Director
// on redirect: {refusal}" for a redirect. Environment proxy settings are never used.
//
// Every command builds its own client and drops it when done. Its libcurl handles are kept for the
// next client, reset and holding no connection (every transfer closes its own); no request, header,
// credential or connection of one command reaches another.
// A client is not thread-safe: one client, one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace ombrix {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent as is; empty means no body

    static HttpRequest get(std::string url);
    // A POST of JSON text with "Content-Type: application/json".
    static HttpRequest post_json(std::string url, std::string json_text);
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final response, in arrival order
    std::string body;
    std::string url;  // the URL that gave this response (after followed redirects)

    // Case-insensitive; the first header of that name.
    std::optional<std::string> header(std::string_view name) const;
    bool success() const { return status >= 200 && status <= 299; }
};

enum class HttpErrorKind {
    Transport,       // connection, TLS, time-out, bad URL: the lower layer's description
    Refused,         // the egress policy refused a hop (the first or a redirect); the message is its own text
    InvalidRequest,  // the request itself cannot be sent (e.g. a header value with CR, LF or NUL)
    Cancelled,       // the caller's cancel token stopped the transfer; the connection was closed
    Stopped,         // the body reader asked to stop; the connection was closed
    TooLarge,        // a success response's body outgrew the client's max_body_bytes; the connection was closed
};

struct HttpError {
    HttpErrorKind kind;
    std::string message;
};

// A response (of any status), or why none came; failure().kind tells which way it failed.
using HttpResult = Result<HttpResponse, HttpError>;

// Room for any model's whole answer as one JSON body, and far less than a server that never ends its
// body would make us hold.
inline constexpr std::size_t kMaxResponseBodyBytes = 8 * 1024 * 1024;

struct HttpClientOptions {
    // Whole request, every hop included: connecting, sending and reading the body. Zero: none.
    std::chrono::milliseconds total_timeout{0};
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Redirects followed per request; the redirect response after the last one allowed is
    // returned as the final response. Zero: no redirect is followed.
    int max_redirects = 10;
    // The user's own blocked ports, judged with the built-in lists at every hop.
    std::vector<std::uint16_t> custom_blocklist;
    // The most bytes of a body kept in HttpResponse::body. A success body past it fails the request
    // (kind TooLarge); an error or redirect body is cut there, as only its status and headers matter.
    // A body given to SendControl::on_body is not counted: its reader keeps its own limits.
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
};

// How a caller follows a transfer while it runs.
struct SendControl {
    // Gets the body of a final success (2xx) response piece by piece as it arrives, instead of
    // HttpResponse::body (which stays empty). Returning false stops the transfer (kind Stopped).
    std::function<bool(std::string_view)> on_body;
    // Cancelling stops the transfer at once, waiting or not, and closes its connection (kind Cancelled).
    std::shared_ptr<CancelToken> cancel;
};

class HttpClient {
public:
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the final response's body is read, or the request fails.
    HttpResult send(const HttpRequest& request);
    HttpResult send(const HttpRequest& request, const SendControl& control);

    const HttpClientOptions& options() const;

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend Result<HttpClient> make_http_client(HttpClientOptions options);
};

// Fails with the client library's own description when no client can be built.
Result<HttpClient> make_http_client(HttpClientOptions options);

// The client of the dispatch commands: 120-second total time-out and at most five redirects
// followed (the sixth redirect response comes back as the final response).
Result<HttpClient> client_with_egress_policy(std::vector<std::uint16_t> custom_blocklist);

inline constexpr std::chrono::seconds kEgressClientTimeout{120};
inline constexpr int kEgressMaxRedirects = 5;

}  // namespace ombrix
