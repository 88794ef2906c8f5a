/*
 * Runs an httplib server on a loopback port in a background thread and sends each request of six
 * methods through Impl::answer, which records it and looks up a handler keyed by exact method and
 * path. The handler map and the request list live in Impl under one mutex, which the server's
 * worker threads and the test thread calling on() and requests() share. The constructor binds
 * first, so a taken fixed port throws before any thread starts. It then listens on its own thread
 * and polls until the server runs. The destructor sets stopping, wakes any delayed answer, stops
 * the server and joins the thread.
 */
#include "fakes/fake_http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/port_holder.h"

namespace ombrix::testing {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The size check comes first so std::equal never reads past b; each char goes through unsigned
    // char because std::tolower is undefined for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// httplib files the peer's addresses among the request headers; they were never sent.
bool is_httplib_annotation(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Splits the target at the first '?': "/a?b=1?c" gives path "/a" and query "b=1?c"; with no '?',
// substr(0, npos) keeps the whole target and query stays empty.
RecordedRequest record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    const auto question = request.target.find('?');
    recorded.path = request.target.substr(0, question);
    if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        if (!is_httplib_annotation(name)) recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;
    return recorded;
}

}  // namespace

// Linear scan in recorded order, so when a header name is repeated the first occurrence wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

FakeResponse FakeResponse::json(int status, std::string body) {
    return FakeResponse{status, std::move(body), "application/json", {}, {}};
}

FakeResponse FakeResponse::text(int status, std::string body) { return FakeResponse{status, std::move(body), "text/plain", {}, {}}; }

FakeResponse FakeResponse::redirect(int status, std::string location) {
    return FakeResponse{status, "", "text/plain", {{"Location", std::move(location)}}, {}};
}

// Rvalue-qualified so it chains on a temporary, as in FakeResponse::json(200, b).after(500ms),
// moving the whole response out.
FakeResponse FakeResponse::after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

// port stays -1 until the constructor binds; stopping is written by the destructor and read by
// delayed answers, both under mutex.
struct FakeHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<RecordedRequest> received;

    void answer(const httplib::Request& request, httplib::Response& response) {
        // The request is recorded before the handler lookup, so requests that end in 404 still
        // appear in requests().
        RecordedRequest recorded = record(request);
        Handler handler;
        {
            std::lock_guard lock(mutex);
            received.push_back(recorded);
            auto found = handlers.find({recorded.method, recorded.path});
            // A HEAD request with no handler of its own falls back to the GET handler for the same
            // path.
            if (found == handlers.end() && recorded.method == "HEAD") found = handlers.find({"GET", recorded.path});
            // The handler is copied out under the lock and called after the lock is released. A
            // handler may therefore call on() or requests() without deadlocking, and a slow
            // handler does not hold up recording on other connections.
            if (found != handlers.end()) handler = found->second;
        }
        if (!handler) {
            response.status = 404;
            return;
        }
        const FakeResponse reply = handler(recorded);
        // Waits on the condition variable rather than sleeping, so the destructor's notify cuts
        // the delay short; the predicate returns at once if stopping is already set and absorbs
        // spurious wakeups.
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mutex);
            stopping_changed.wait_for(lock, reply.delay, [this] { return stopping; });
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        response.set_content(reply.body, reply.content_type.c_str());
    }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(0) {}

// Every path of the six methods reaches answer() through the ".*" pattern. The lambdas hold the
// raw Impl pointer, which stays valid because the destructor joins the thread before impl_ is
// freed.
FakeHttpServer::FakeHttpServer(int port) : impl_(std::make_unique<Impl>()) {
    auto handle = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
        impl->answer(request, response);
    };
    impl_->server.Get(".*", handle);
    impl_->server.Post(".*", handle);
    impl_->server.Put(".*", handle);
    impl_->server.Patch(".*", handle);
    impl_->server.Delete(".*", handle);
    impl_->server.Options(".*", handle);
    impl_->server.set_keep_alive_timeout(1);
    // httplib's default adds SO_REUSEPORT, with which a second server binds a taken port without a
    // word and the two share the connections: a test would talk to a stranger.
    impl_->server.set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Port 0 asks httplib for any free loopback port, and a result of zero or less means binding
    // failed. A fixed port that cannot be bound throws with port_taken_message naming its holder.
    if (port == 0) {
        impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
        if (impl_->port <= 0) throw std::runtime_error("substitute server could not bind any loopback port");
    } else {
        if (!impl_->server.bind_to_port("127.0.0.1", port)) throw std::runtime_error(port_taken_message(port));
        impl_->port = port;
    }
    // Listens on a separate thread once the bind has succeeded. The loop then polls is_running
    // every 2 ms, for up to 500 tries, so the server is normally accepting by the time the
    // constructor returns.
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Order matters: stopping is set and waiters are notified before stop(), so a handler waiting out
// a delay ends promptly and does not hold up stop() and join().
FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path_and_query);
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // operator[] inserts or overwrites, so a second on() for the same method and path replaces the
    // first.
    impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::on(std::string method, std::string path, FakeResponse response) {
    // The response is captured by value and returned as a fresh copy for every request.
    on(std::move(method), std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy taken under the lock, so the caller can iterate over it while the server
    // keeps appending.
    return impl_->received;
}

// Binds a new socket to loopback port 0 so the kernel picks a free port, reads the chosen port
// back with getsockname, then closes the socket. The port is free again afterwards, so another
// process may take it before the caller binds it.
int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket for finding a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("could not find a free loopback port");
    return ntohs(address.sin_port);
}

}  // namespace ombrix::testing
