// The policy's own decisions: scheme, effective port, the three port lists and their precedence.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/egress/policy.h"

namespace ombrix {
namespace {

struct PolicyCase {
    const char* url;
    std::vector<std::uint16_t> user_ports;
    const char* refusal;  // empty: allowed
};

const PolicyCase kCases[] = {
    {"https://api.example.com/v1/messages", {}, ""},
    {"http://example.com/", {80}, "Port 80 is user-blocked"},
    {"http://example.com:80/", {80}, "Port 80 is user-blocked"},
    {"https://example.com:443/", {443}, "Port 443 is user-blocked"},
    {"https://api.example.com/v1/chat", {443}, "Port 443 is user-blocked"},
    {"https://example.com:80/", {80}, "Port 80 is user-blocked"},
    {"HTTP://EXAMPLE.COM:22/", {}, "Port 22 is standard blocked"},
    {"http://127.0.0.1:8888/", {}, "Port 8888 is high-risk"},
    {"http://127.0.0.1:11434/api/chat", {11434}, "Port 11434 is user-blocked"},
    {"http://127.0.0.1:11434/api/chat", {}, ""},
    {"http://127.0.0.1:11434/api/chat", {1234, 8000}, ""},
    {"http://localhost:25/", {25}, "Port 25 is standard blocked"},
    {"http://localhost:4444/", {4444}, "Port 4444 is high-risk"},
    {"http://localhost:6697", {}, "Port 6697 is standard blocked"},
    {"http://localhost:0", {}, ""},
    {"ftp://example.com/", {}, "Scheme 'ftp' is not permitted for agent traffic"},
    {"wss://example.com/socket", {}, "Scheme 'wss' is not permitted for agent traffic"},
    {"FILE:///etc/passwd", {}, "Scheme 'file' is not permitted for agent traffic"},
    {"javascript:alert(1)", {}, "Scheme 'javascript' is not permitted for agent traffic"},
    {"/v1/messages", {}, "Unparseable URL: relative URL without a base"},
    {"http://example.com:65536/", {}, "Unparseable URL: invalid port number"},
    {"http://example.com:8a/", {}, "Unparseable URL: invalid port number"},
    {"http://?q=1", {}, "Unparseable URL: empty host"},
    {"http:///path", {}, ""},  // slashes are skipped: the host is "path"
    {"http://user@:80/", {}, "Unparseable URL: empty host"},
    {"http://1.2.3.4.5/", {}, "Unparseable URL: invalid IPv4 address"},
    {"http://[::1/", {}, "Unparseable URL: invalid IPv6 address"},
    {"http://exa mple.com/", {}, "Unparseable URL: invalid domain character"},
    // International names are made ASCII as the URL Standard says; the host itself is never judged.
    {"https://b\u00fccher.example:6697/", {}, "Port 6697 is standard blocked"},
    {"https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/", {}, ""},
    {"https://\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com:22/", {}, "Port 22 is standard blocked"},
    {"https://a\u200Cb.example/", {}, "Unparseable URL: invalid international domain name"},
};

TEST(CheckUrl, DecidesBySchemeThenBuiltInListsThenTheUserList) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        const auto verdict = check_url(c.url, c.user_ports);
        EXPECT_EQ(verdict.allowed(), std::string(c.refusal).empty());
        EXPECT_EQ(verdict.message(), c.refusal);
    }
}

TEST(CheckUrl, ARefusalNamesItsKindAndPortAndEveryCallerReadsOneText) {
    using enum EgressRefusalKind;
    struct Case {
        const char* url;
        EgressRefusalKind kind;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://example.com:22/", StandardBlocked, 22}, {"http://example.com:4444/", HighRisk, 4444},
        {"http://example.com/", UserBlocked, 80},         {"ftp://example.com:22/", Scheme, std::nullopt},
        {"http://exa mple.com:22/", Unparseable, std::nullopt},
    };
    const std::vector<std::uint16_t> user_ports{80};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto verdict = check_url(c.url, user_ports);
        ASSERT_FALSE(verdict.allowed());
        EXPECT_EQ(verdict.kind(), c.kind);
        EXPECT_EQ(verdict.port(), c.port);
        EXPECT_EQ(verdict.blocked_text(), "Blocked by Port Director: " + verdict.message());
    }
    EXPECT_EQ(check_url("https://example.com/", user_ports).port(), std::nullopt);
    EXPECT_EQ(blocked_on_redirect("Port 25 is standard blocked"),
              "Blocked by Port Director on redirect: Port 25 is standard blocked");
}

// The port that matters is the one a standards-following client connects to, not the digits
// that happen to follow the host's name in the text.
TEST(CheckUrl, JudgesThePortAClientWouldConnectTo) {
    const std::vector<std::uint16_t> none;
    EXPECT_EQ(check_url("http://example.com:80@evil:25/", none).message(), "Port 25 is standard blocked");
    EXPECT_EQ(check_url("http://evil:25\\@example.com/", none).message(), "Port 25 is standard blocked");
    EXPECT_EQ(check_url("http:\\\\evil:0022\\x", none).message(), "Port 22 is standard blocked");
    EXPECT_EQ(check_url(" \thttp://evil:2\n5/ ", none).message(), "Port 25 is standard blocked");
    EXPECT_TRUE(check_url("http://example.com\\@evil:25/", none).allowed());  // host example.com, port 80
}

TEST(CheckUrl, BuiltInListsAreTheFixedOnes) {
    EXPECT_EQ(std::vector<std::uint16_t>(STANDARD_BLOCKED_PORTS.begin(), STANDARD_BLOCKED_PORTS.end()),
              (std::vector<std::uint16_t>{22, 23, 25, 465, 587, 3389, 6667, 6697}));
    EXPECT_EQ(std::vector<std::uint16_t>(HIGH_RISK_PORTS.begin(), HIGH_RISK_PORTS.end()),
              (std::vector<std::uint16_t>{4444, 5555, 6666, 7777, 8888, 9999}));
}

}  // namespace
}  // namespace ombrix
