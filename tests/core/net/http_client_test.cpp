// The HTTP client against a real server over loopback: redirects judged hop by hop, the redirect
// limit, method changes on redirect, time-outs, dead ports and header values that cannot be sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "fakes/fake_http_server.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using ombrix::testing::FakeHttpServer;
using ombrix::testing::FakeResponse;

HttpClient policy_client(std::vector<std::uint16_t> blocklist = {}) {
    auto client = client_with_egress_policy(std::move(blocklist));
    EXPECT_TRUE(client.ok());
    return std::move(*client);
}

HttpClient plain_client(HttpClientOptions options = {}) {
    auto client = make_http_client(std::move(options));
    EXPECT_TRUE(client.ok());
    return std::move(*client);
}

// A chain /hop1 -> /hop2 -> ... -> /hop{redirects} -> /end, every hop a 302 with a relative Location.
void serve_chain(FakeHttpServer& server, int redirects) {
    for (int i = 1; i <= redirects; ++i) {
        const std::string next = i == redirects ? "/end" : "/hop" + std::to_string(i + 1);
        server.on("GET", "/hop" + std::to_string(i), FakeResponse::redirect(302, next));
    }
    server.on("GET", "/end", FakeResponse::json(200, R"({"done":true})"));
}

TEST(EgressClient, FollowsAnAllowedRedirectToItsTarget) {
    FakeHttpServer server;
    server.on("GET", "/start", FakeResponse::redirect(302, "moved?x=1"));
    server.on("GET", "/moved", FakeResponse::json(200, R"({"ok":true})"));

    auto client = policy_client();
    auto response = client.send(HttpRequest::get(server.url("/start")));

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_EQ(response->url, server.url("/moved?x=1"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/moved");
    EXPECT_EQ(requests[1].query, "x=1");
}

TEST(EgressClient, RefusedRedirectFailsTheWholeRequestWithTheRefusal) {
    FakeHttpServer other;
    struct Case {
        std::string location;
        std::vector<std::uint16_t> blocklist;
        std::string error;
    };
    const std::string other_port = std::to_string(other.port());
    const std::vector<Case> cases = {
        {"http://127.0.0.1:25/mail", {}, "Blocked by Port Director on redirect: Port 25 is standard blocked"},
        {"http://127.0.0.1:4444/", {}, "Blocked by Port Director on redirect: Port 4444 is high-risk"},
        {"ftp://127.0.0.1/file", {}, "Blocked by Port Director on redirect: Scheme 'ftp' is not permitted for agent traffic"},
        {other.url("/"), {static_cast<std::uint16_t>(other.port())},
         "Blocked by Port Director on redirect: Port " + other_port + " is user-blocked"},
        {"http://:80/", {}, "Blocked by Port Director on redirect: Unparseable URL: empty host"},
    };
    for (const auto& c : cases) {
        // Every client judges its hops, not only the dispatch commands' own.
        HttpClientOptions plain;
        plain.custom_blocklist = c.blocklist;
        for (const bool dispatch : {true, false}) {
            auto client = dispatch ? policy_client(c.blocklist) : plain_client(plain);
            SCOPED_TRACE(c.location + (dispatch ? " (dispatch client)" : " (plain client)"));
            FakeHttpServer server;
            server.on("POST", "/chat", FakeResponse::redirect(307, c.location));
            auto response = client.send(HttpRequest::post_json(server.url("/chat"), "{}"));
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.failure().kind, HttpErrorKind::Refused);
            EXPECT_EQ(response.error(), c.error);
        }
    }
    EXPECT_TRUE(other.requests().empty());
}

TEST(EgressClient, TheFirstHopIsJudgedToo) {
    auto client = plain_client();
    auto response = client.send(HttpRequest::get("http://127.0.0.1:4444/"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.failure().kind, HttpErrorKind::Refused);
    EXPECT_EQ(response.error(), "Blocked by Port Director: Port 4444 is high-risk");
}

TEST(EgressClient, FollowsARedirectToAnotherAllowedPortWithAnEmptyList) {
    FakeHttpServer first;
    FakeHttpServer second;
    first.on("GET", "/", FakeResponse::redirect(301, second.url("/landing")));
    second.on("GET", "/landing", FakeResponse::text(200, "here"));

    auto client = policy_client();
    auto response = client.send(HttpRequest::get(first.url("/")));

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "here");
    EXPECT_EQ(second.requests().size(), 1u);
}

TEST(EgressClient, FollowsAtMostFiveRedirectsAndReturnsTheSixthAsTheAnswer) {
    struct Case {
        int redirects;
        long status;
        std::size_t requests;
    };
    for (const Case c : {Case{5, 200, 6}, Case{6, 302, 6}, Case{7, 302, 6}}) {
        SCOPED_TRACE(std::to_string(c.redirects) + " redirects");
        FakeHttpServer server;
        serve_chain(server, c.redirects);
        auto client = policy_client();
        auto response = client.send(HttpRequest::get(server.url("/hop1")));
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(server.requests().size(), c.requests);
        if (c.status == 302) {
            EXPECT_EQ(response->url, server.url("/hop6"));
            EXPECT_FALSE(response->success());
        }
    }
}

TEST(HttpClient, RedirectStatusDecidesTheNextMethodAndBody) {
    struct Case {
        int status;
        std::string method;
        std::string next_method;
        bool body_kept;
    };
    const std::vector<Case> cases = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
        {302, "PUT", "PUT", true},   {301, "GET", "GET", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + c.method);
        FakeHttpServer server;
        server.on(c.method, "/from", FakeResponse::redirect(c.status, "/to"));
        server.on(c.next_method, "/to", FakeResponse::text(200, "ok"));
        auto client = plain_client();
        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/from");
        request.headers = {{"Content-Type", "application/json"}};
        if (c.method != "GET") request.body = R"({"prompt":"hi"})";

        auto response = client.send(request);

        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, 200);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, c.next_method);
        EXPECT_EQ(requests[1].body, c.body_kept ? request.body : "");
        EXPECT_EQ(requests[1].header("content-type").has_value(), c.body_kept || c.method == "GET");
    }
}

TEST(HttpClient, CredentialsFollowRedirectsOnlyWithinTheSameOrigin) {
    FakeHttpServer first;
    FakeHttpServer second;
    first.on("GET", "/a", FakeResponse::redirect(302, "/b"));
    first.on("GET", "/b", FakeResponse::redirect(302, second.url("/c")));
    second.on("GET", "/c", FakeResponse::text(200, "ok"));
    auto client = plain_client();
    auto request = HttpRequest::get(first.url("/a"));
    request.headers = {{"Authorization", "Bearer sk-secret"}, {"x-api-key", "sk-secret"}, {"X-Agent-Signature", "sig"}};

    auto response = client.send(request);

    ASSERT_TRUE(response.ok()) << response.error();
    const auto same_origin = first.requests().at(1);
    EXPECT_EQ(same_origin.header("authorization"), "Bearer sk-secret");
    EXPECT_EQ(same_origin.header("x-api-key"), "sk-secret");
    const auto other_origin = second.requests().at(0);
    EXPECT_FALSE(other_origin.header("authorization").has_value());
    EXPECT_FALSE(other_origin.header("x-api-key").has_value());
    EXPECT_EQ(other_origin.header("x-agent-signature"), "sig");
}

TEST(HttpClient, SendsTheBodyAndHeadersAsGivenAndNoUserAgent) {
    FakeHttpServer server;
    server.on("POST", "/v1/messages", FakeResponse::json(201, R"({"id":"m1"})"));
    auto client = policy_client();
    auto request = HttpRequest::post_json(server.url("/v1/messages"), std::string(70000, 'a'));
    request.headers.push_back({"anthropic-version", "2023-06-01"});

    auto response = client.send(request);

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->header("CONTENT-TYPE"), "application/json");
    const auto received = server.requests().at(0);
    EXPECT_EQ(received.body.size(), 70000u);
    EXPECT_EQ(received.header("content-type"), "application/json");
    EXPECT_EQ(received.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(received.header("user-agent").has_value());
    EXPECT_FALSE(received.header("expect").has_value());
}

TEST(HttpClient, TotalTimeOutCoversEveryHop) {
    FakeHttpServer server;
    server.on("GET", "/slow", FakeResponse::text(200, "late").after(3s));
    server.on("GET", "/hop", FakeResponse::redirect(302, "/hop2").after(250ms));
    server.on("GET", "/hop2", FakeResponse::text(200, "late").after(250ms));
    HttpClientOptions options;
    options.total_timeout = 400ms;

    for (const char* path : {"/slow", "/hop"}) {
        SCOPED_TRACE(path);
        auto client = plain_client(options);
        auto response = client.send(HttpRequest::get(server.url(path)));
        // Each hop of "/hop" fits in the time-out; only the request as a whole does not.
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.failure().kind, HttpErrorKind::Transport);
        EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
    }
}

// A body past the client's limit: a success fails (its body is the answer, and cut it would be
// wrong), an error or redirect is answered with its body cut (only its status and headers matter).
TEST(HttpClient, ABodyPastTheLimitFailsASuccessAndIsCutForAnError) {
    FakeHttpServer server;
    const std::string big(4000, 'b');
    server.on("GET", "/ok", FakeResponse::text(200, big));
    server.on("GET", "/fits", FakeResponse::text(200, std::string(1000, 'f')));
    server.on("GET", "/error", FakeResponse::text(500, big));
    server.on("GET", "/moved", [&](const ombrix::testing::RecordedRequest&) {
        FakeResponse response = FakeResponse::redirect(302, "/fits");
        response.body = big;
        return response;
    });
    HttpClientOptions options;
    options.max_body_bytes = 1000;
    auto client = plain_client(options);

    auto too_large = client.send(HttpRequest::get(server.url("/ok")));
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.failure().kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(too_large.error(), "response body larger than 1000 bytes");

    auto fits = client.send(HttpRequest::get(server.url("/fits")));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->body.size(), 1000u) << "a body of exactly the limit is whole";

    auto error = client.send(HttpRequest::get(server.url("/error")));
    ASSERT_TRUE(error.ok()) << error.error();
    EXPECT_EQ(error->status, 500);
    EXPECT_EQ(error->body, big.substr(0, 1000));

    auto redirected = client.send(HttpRequest::get(server.url("/moved")));
    ASSERT_TRUE(redirected.ok()) << redirected.error();
    EXPECT_EQ(redirected->status, 200) << "a redirect's long body does not stop the redirect";

    EXPECT_EQ(HttpClientOptions{}.max_body_bytes, kMaxResponseBodyBytes);
    EXPECT_EQ(policy_client().options().max_body_bytes, kMaxResponseBodyBytes);
}

TEST(HttpClient, NothingListeningFailsWithTheLibrarysDescription) {
    auto client = policy_client();
    const int port = ombrix::testing::unused_loopback_port();
    auto response = client.send(HttpRequest::get("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.failure().kind, HttpErrorKind::Transport);
    EXPECT_NE(response.error().find("connect"), std::string::npos) << response.error();
}

TEST(HttpClient, HeaderValueThatCouldSplitTheRequestIsRefusedWithoutEchoingIt) {
    FakeHttpServer server;
    server.on("POST", "/", FakeResponse::text(200, "ok"));
    auto client = policy_client();
    for (const std::string& value : std::vector<std::string>{"sk-key\r\nX-Injected: 1", "sk-key\nmore", std::string("sk-key\0tail", 11)}) {
        auto request = HttpRequest::post_json(server.url("/"), "{}");
        request.headers.push_back({"Authorization", value});
        auto response = client.send(request);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.failure().kind, HttpErrorKind::InvalidRequest);
        EXPECT_EQ(response.error(), "invalid HTTP header value for Authorization");
        EXPECT_EQ(response.error().find("sk-key"), std::string::npos);
    }
    EXPECT_TRUE(server.requests().empty());
}

// Counts the connections made to one address and port, and answers none of them.
class ConnectionTrap {
public:
    ConnectionTrap(const char* address, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address, &where.sin_addr);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd_, 8) == 0;
    }
    ~ConnectionTrap() { ::close(fd_); }
    bool listening() const { return listening_; }
    // Connections waiting to be accepted right now.
    int connections() const {
        int count = 0;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1) return count;
            const int accepted = ::accept(fd_, nullptr, nullptr);
            if (accepted < 0) return count;
            ::close(accepted);
            ++count;
        }
    }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// A URL that libcurl reads with another scheme, host, port or userinfo than the URL Standard does is
// not sent: the place that was judged must be the place connected to, and keys must go where meant.
TEST(HttpClient, UrlReadDifferentlyByTheLibraryIsNotSent) {
    FakeHttpServer server;
    const std::string port = std::to_string(server.port());
    ConnectionTrap other_host("127.0.0.2", server.port());
    ASSERT_TRUE(other_host.listening());
    const std::string cases[] = {
        server.url("\\@127.0.0.1:25/"),                                 // port: 25 for libcurl only
        "http://127.0.0.1:" + port + "\\@127.0.0.2:" + port + "/v1/messages",  // host: 127.0.0.2 for libcurl only
        "http://127.0.0.1:" + port + "\\@127.0.0.1:" + port + "/",             // userinfo: only libcurl sees one
    };
    for (const auto& target : cases) {
        SCOPED_TRACE(target);
        server.on("GET", "/", FakeResponse::redirect(307, target));
        auto client = policy_client();
        auto request = HttpRequest::get(server.url("/"));
        request.headers.push_back({"x-api-key", "sk-ant-secret"});
        auto redirected = client.send(request);
        auto direct = client.send(HttpRequest::get(target));
        for (const auto* response : {&redirected, &direct}) {
            ASSERT_FALSE(response->ok());
            EXPECT_EQ(response->failure().kind, HttpErrorKind::Refused);
        }
        EXPECT_EQ(redirected.error(), "Blocked by Port Director on redirect: URL is read differently by the HTTP library");
        EXPECT_EQ(direct.error(), "Blocked by Port Director: URL is read differently by the HTTP library");
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));  // only each first hop
    EXPECT_EQ(other_host.connections(), 0);
}

// Proxy variables would send the request, prompt and all, to a port the policy never judged.
TEST(HttpClient, EnvironmentProxiesAreNeverUsed) {
    FakeHttpServer target;
    target.on("GET", "/", FakeResponse::text(200, "direct"));
    FakeHttpServer proxy;
    proxy.on("GET", "/", FakeResponse::text(200, "via proxy"));
    const std::string proxy_url = proxy.url();
    const char* variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* name : variables) ::setenv(name, proxy_url.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    auto client = plain_client();
    auto response = client.send(HttpRequest::get(target.url("/")));
    for (const char* name : variables) ::unsetenv(name);

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "direct");
    EXPECT_TRUE(proxy.requests().empty());
}

// Connections of this process to `port` that are still open on the client's side (/proc/net/tcp:
// remote port in hex, state 01 = established).
int open_connections_to(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.ends_with(wanted) && state == "01") ++count;
    }
    return count;
}

// Clients made one after another share libcurl's handles, never what a request set on them: each
// client's request goes out as its own, with no header, body, method or time-out of the one before,
// and no connection is left open for the next.
TEST(HttpClient, ClientsMadeOneAfterAnotherShareNoRequestStateAndNoConnection) {
    FakeHttpServer server;
    server.on("PATCH", "/first", FakeResponse::text(200, "first"));
    server.on("GET", "/second", FakeResponse::text(200, "second").after(600ms));
    {
        HttpClientOptions hurried;
        hurried.total_timeout = 250ms;
        auto first = plain_client(hurried);
        HttpRequest patch = HttpRequest::post_json(server.url("/first"), R"({"a":1})");
        patch.method = "PATCH";
        patch.headers.push_back({"Authorization", "Bearer sk-first"});
        ASSERT_TRUE(first.send(patch).ok());
        EXPECT_EQ(open_connections_to(server.port()), 0) << "the first client's connection was closed";
    }
    HttpClientOptions patient;
    patient.connect_timeout = 5s;
    auto second = plain_client(patient);
    auto response = second.send(HttpRequest::get(server.url("/second")));

    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, "second");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_FALSE(requests[1].header("authorization").has_value());
    EXPECT_FALSE(requests[1].header("content-type").has_value());
    EXPECT_EQ(open_connections_to(server.port()), 0);
}

TEST(EgressClient, HasTheFixedTimeOutAndRedirectLimit) {
    auto client = policy_client();
    EXPECT_EQ(client.options().total_timeout, std::chrono::milliseconds(120000));
    EXPECT_EQ(client.options().max_redirects, 5);
}

}  // namespace
}  // namespace ombrix
