/*
 * A loopback HTTP/1.1 server that answers every request with a scripted, chunked body, so that
 * tests control when each byte leaves and can see when a client hangs up. One acceptor thread
 * polls the listening socket together with a wake pipe and starts a thread per connection. Each
 * connection reads one request, records it, copies the current script under the mutex and writes
 * the pieces after their delays. The shared state (requests, write times, first early close) sits
 * behind one mutex and is read through the public accessors. The destructor sets `stopping`,
 * writes to the pipe and joins every thread.
 */
#include "fakes/stream_server.h"

#include "core/json.h"
#include "fakes/port_holder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ombrix::testing {

using ombrix::Json;

namespace {

std::string sse(const std::string& json) { return "data: " + json + "\n\n"; }

// The delta goes through Json rather than being pasted raw, so that a delta holding quotes or
// newlines still gives valid JSON in the hand-built events below.
std::string quoted(const std::string& text) { return Json(text).dump(); }

}  // namespace

StreamScript dialect_stream(ModelApi api, const std::vector<std::string>& deltas, const std::optional<Usage>& usage,
                            bool complete, std::chrono::milliseconds every) {
    StreamScript script;
    // Every piece added through `add` waits `every` before it is written; only the pieces pushed
    // directly, or reset afterwards, go out at once.
    auto add = [&](std::string bytes) { script.pieces.push_back({std::move(bytes), every}); };
    switch (api) {
        case ModelApi::Messages: {
            // The opening event carries the prompt count, or "0" without usage, and is written
            // with no delay, so the timed gaps fall only between the text deltas.
            script.pieces.push_back({"event: message_start\n" +
                                         sse(R"({"type":"message_start","message":{"id":"msg_1","role":"assistant","usage":{"input_tokens":)" +
                                             (usage ? usage->prompt : "0") + R"(,"output_tokens":1}}})"),
                                     std::chrono::milliseconds(0)});
            add("event: content_block_start\n" + sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
            // The block start is also sent at once: only the deltas, the usage and the stop event
            // are spaced by `every`.
            script.pieces.back().delay = std::chrono::milliseconds(0);
            for (const auto& delta : deltas) {
                add("event: content_block_delta\n" +
                    sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + quoted(delta) + "}}"));
            }
            if (usage) {
                add("event: message_delta\n" +
                    sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":)" + usage->completion + "}}"));
            }
            if (complete) add("event: message_stop\n" + sse(R"({"type":"message_stop"})"));
            break;
        }
        case ModelApi::ChatCompletions:
        // Both dialects share the chunk format: one chunk per delta, then a usage chunk with an
        // empty `choices`, then the `[DONE]` sentinel when complete.
        case ModelApi::OpenAiRuntime: {
            for (const auto& delta : deltas) {
                add(sse(R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":)" + quoted(delta) + "}}]}"));
            }
            if (usage) {
                add(sse(R"({"id":"c1","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":)" + usage->prompt +
                        R"(,"completion_tokens":)" + usage->completion + "}}"));
            }
            if (complete) add("data: [DONE]\n\n");
            break;
        }
        case ModelApi::Ollama: {
            // Ollama streams newline-delimited JSON rather than SSE. For {"Hel", "lo"} with
            // Usage{"3","2"} this gives three pieces: two `done:false` lines and a `done:true`
            // line with prompt_eval_count 3 and eval_count 2.
            script.content_type = "application/x-ndjson";
            for (const auto& delta : deltas) {
                add(R"({"model":"m","message":{"role":"assistant","content":)" + quoted(delta) + R"(},"done":false})" "\n");
            }
            if (complete) {
                std::string last = R"({"model":"m","message":{"role":"assistant","content":""},"done":true)";
                // Usage rides only on the final line, so with `complete` false an Ollama stream
                // carries no usage at all.
                if (usage) last += R"(,"prompt_eval_count":)" + usage->prompt + R"(,"eval_count":)" + usage->completion;
                add(last + "}\n");
            }
            break;
        }
    }
    return script;
}

struct StreamServer::Impl {
    int listener = -1;
    int port = 0;
    // Nothing ever reads the pipe, so after the single write in the destructor it stays readable
    // and every later poll on it returns at once.
    int wake[2] = {-1, -1};  // written at stop, so that every wait ends at once
    std::thread acceptor;
    std::vector<std::thread> connections;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // Until `answer` is called, each request gets a 404 with an empty body that finishes normally.
    StreamScript script{404, "text/plain", {}, {}, StreamScript::End::Finish};
    std::vector<RecordedRequest> received;
    std::vector<StreamClock::time_point> written;
    // Only the first early close is kept; later ones leave it unchanged.
    std::optional<StreamClock::time_point> closed_at;

    // Waits up to `wait` for the peer; true when it closed the connection (or the server stops).
    bool peer_closed(int fd, std::chrono::milliseconds wait) {
        const auto until = StreamClock::now() + wait;
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - StreamClock::now()).count();
            // The remaining time is recomputed on each pass, so an EINTR retry or a drained
            // pipelined byte does not extend the total wait beyond `wait`.
            const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (fds[1].revents != 0) return true;
            if (ready > 0 && fds[0].revents != 0) {
                char byte;
                const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                // A peek of zero bytes means an orderly shutdown by the peer; a negative result is
                // treated the same, as a lost connection.
                if (got <= 0) return true;
                char sink[4096];
                (void)::recv(fd, sink, sizeof(sink), MSG_DONTWAIT);  // a pipelined byte: not ours to answer
                continue;
            }
            // The `left <= 0` check ends the loop when the deadline has passed even though poll
            // reported activity that was not a close.
            if (ready == 0 || left <= 0) return false;
        }
    }

    void note_close() {
        std::lock_guard lock(mutex);
        // Closes caused by the server's own shutdown are ignored, so `wait_for_close` reports only
        // a client that left early.
        if (!stopping && !closed_at) closed_at = StreamClock::now();
        changed.notify_all();
    }

    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
            // SIGPIPE in the test process; partial sends are resumed from where they stopped.
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    std::optional<RecordedRequest> read_request(int fd) {
        std::string data;
        char buffer[8192];
        std::size_t head_end;
        // Reads until the blank line that ends the headers; a peer that closes first yields no
        // request, and the connection is dropped unrecorded.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) return std::nullopt;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        RecordedRequest request;
        const std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string first = head.substr(0, line_end);
        const auto space = first.find(' ');
        request.method = first.substr(0, space);
        // For "POST /v1/chat?x=1 HTTP/1.1" the method is "POST", the target "/v1/chat?x=1", and
        // the recorded path "/v1/chat" with the query removed.
        const auto target = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
        request.path = target.substr(0, target.find('?'));
        std::size_t length = 0;
        while (line_end != std::string::npos && line_end < head.size()) {
            const auto next = head.find("\r\n", line_end + 2);
            const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
            line_end = next;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(line.substr(0, colon), value);
            // The body length is taken from the first content-length seen; without it the body is
            // just the bytes that arrived with the headers.
            if (request.header("content-length") && length == 0) length = std::stoul(*request.header("content-length"));
        }
        // Body bytes that came in the same reads as the headers are kept, and further reads
        // continue only until `length` bytes are present.
        request.body = data.substr(head_end + 4);
        while (request.body.size() < length) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) return std::nullopt;
            request.body.append(buffer, static_cast<std::size_t>(got));
        }
        return request;
    }

    void serve(int fd) {
        auto request = read_request(fd);
        if (!request) {
            ::close(fd);
            return;
        }
        StreamScript current;
        {
            std::lock_guard lock(mutex);
            received.push_back(*request);
            // The script is copied under the lock, so an `answer` during a stream changes later
            // requests but never the connection already being served.
            current = script;
        }
        // Every answer is chunked with Connection: close, so each connection serves exactly one
        // request; the reason phrase is a fixed placeholder.
        std::string head = "HTTP/1.1 " + std::to_string(current.status) + " X\r\nContent-Type: " + current.content_type +
                           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
        for (const auto& [name, value] : current.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        bool open = send_all(fd, head);
        for (const auto& piece : current.pieces) {
            if (!open) break;
            // The delay is spent watching the socket, so a client that closes between pieces stops
            // the script at once and is recorded as an early close.
            if (piece.delay.count() > 0 && peer_closed(fd, piece.delay)) {
                open = false;
                break;
            }
            char size[32];
            // The chunk size is hexadecimal: a 26-byte piece goes out as "1a\r\n", the bytes, then
            // "\r\n".
            std::snprintf(size, sizeof(size), "%zx\r\n", piece.bytes.size());
            // The time is taken just before the send, so `written` shows when each piece started
            // to leave on the server's clock.
            const auto at = StreamClock::now();
            open = send_all(fd, std::string(size) + piece.bytes + "\r\n");
            std::lock_guard lock(mutex);
            written.push_back(at);
        }
        if (open) {
            switch (current.end) {
                case StreamScript::End::Finish:
                    send_all(fd, "0\r\n\r\n");
                    // Wait for the client to close its side, so a close is never mistaken for a cut.
                    peer_closed(fd, std::chrono::seconds(5));
                    ::close(fd);
                    return;
                // Hang keeps the connection silent until the client closes or the server stops;
                // either sets `open` false and reaches `note_close`.
                case StreamScript::End::Hang: open = !peer_closed(fd, std::chrono::hours(1)); break;
                // Drop cuts the connection without the last chunk; `open` stays true, so this is
                // not reported as a client close.
                case StreamScript::End::Drop: ::shutdown(fd, SHUT_RDWR); break;
            }
        }
        // Reached when a send failed or the peer closed during a delay or a hang, all counting as
        // the client leaving before the script finished.
        if (!open) note_close();
        ::close(fd);
    }

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            // When poll fails with EINTR the revents are still zero from the initialiser, so the
            // loop simply polls again.
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            // The thread is added under the mutex because the destructor takes the list under the
            // same mutex.
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }
};

StreamServer::StreamServer(int port) : impl_(std::make_unique<Impl>()) {
    // The wake pipe is made first so that every later failure path can close it along with the
    // listener.
    if (::pipe(impl_->wake) != 0) throw std::runtime_error("no pipe for the stream server");
    impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Binds to loopback only; port 0 lets the kernel choose a free port, read back below with
    // getsockname.
    if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(impl_->listener);
        ::close(impl_->wake[0]);
        ::close(impl_->wake[1]);
        // A fixed port that is taken gets the message naming its holder; any other failure reports
        // errno's text.
        if (port != 0 && error == EADDRINUSE) throw std::runtime_error(port_taken_message(port));
        throw std::runtime_error("stream server could not bind port " + std::to_string(port) + ": " + std::strerror(error));
    }
    socklen_t length = sizeof(address);
    ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    impl_->port = ntohs(address.sin_port);
    ::listen(impl_->listener, 64);
    // The thread holds a raw pointer to Impl, which stays alive until the destructor has joined
    // it.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

StreamServer::~StreamServer() {
    {
        std::lock_guard lock(impl_->mutex);
        // `stopping` is set before the wake byte, so the closes that the wake-up causes in
        // connection threads are not taken as client closes.
        impl_->stopping = true;
    }
    (void)::write(impl_->wake[1], "x", 1);
    // The acceptor is joined before the connection list is swapped out, so no connection thread
    // can be added after the swap and escape the join.
    impl_->acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        connections.swap(impl_->connections);
    }
    for (auto& connection : connections) connection.join();
    ::close(impl_->listener);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

int StreamServer::port() const { return impl_->port; }

// The path is appended as given, so it should start with a slash, e.g. url("/api/chat").
std::string StreamServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void StreamServer::answer(StreamScript script) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

std::vector<RecordedRequest> StreamServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::vector<StreamClock::time_point> StreamServer::written() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->written;
}

// Returns immediately if an early close was already seen; after `limit` it returns whatever is
// recorded, which is empty when no client left early.
std::optional<StreamClock::time_point> StreamServer::wait_for_close(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, limit, [this] { return impl_->closed_at.has_value(); });
    return impl_->closed_at;
}

}  // namespace ombrix::testing
