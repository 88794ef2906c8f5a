// The URL reader and the policy against Node's built-in WHATWG URL on a corpus of awkward inputs:
// whenever we accept a URL we must read the scheme, host and effective port exactly as Node does,
// and the policy's verdict must be the one Node's reading implies (or a refusal).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/egress/policy.h"
#include "core/url/url.h"
#include "core/json.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

const std::string kReferenceScript = OMBRIX_SOURCE_DIR "/tests/core/url/whatwg_url_reference.mjs";
constexpr const char* kIdnRefusal = "international domain names are not supported";

// Inputs a person would write to slip a port past a checker.
const std::vector<std::string> kHandPicked = {
    "http://example.com\\@evil:25/",
    "http://evil:25\\@example.com/",
    "http://example.com:80@evil:25/",
    "http://a@b@c:22/",
    "HTTP://EXAMPLE.COM:22",
    "http://example.com:0022",
    "http://example.com:+22",
    "http://example.com:22 ",
    "http://example.com:2\t2/",
    "http://example.com:2\n5/",
    " \x01http://example.com:25\x1f ",
    "http:\\\\example.com:25\\path",
    "http:example.com:25",
    "http:/example.com:25",
    "https:////example.com:443/",
    "http://[::1]:25/",
    "http://[::1]25/",
    "http://[::ffff:127.0.0.1]:8080/",
    "http://[0:0:0:0:0:0:13.1.68.3]/",
    "http://0x7f.1:8080/",
    "http://017700000001:8080/",
    "http://4294967295/",
    "http://4294967296/",
    "http://1.2.3.4.5/",
    "http://1.2.3.08/",
    "http://%31%32%37.0.0.1:25/",
    "http://ex%61mple.com/",
    "http://exa%2fmple.com/",
    "http://exa%zzmple.com/",
    "http://\xef\xbd\x85\xef\xbd\x98.com:25/",
    "http://example\xe3\x80\x82" "com/",
    "http://ex\xc2\xad" "ample.com/",
    "https://\xc3\xa9.example/",
    "http://ex\u200b" "ample.com:25/",
    "http://ex\ufe0f" "ample.com:8080/",
    "http://\uff25\uff38.com:22/",
    "http://example.com:65535/",
    "http://example.com:65536/",
    "http://example.com:99999999999999999999/",
    "http://example.com:/",
    "http://:80/",
    "http://user@/",
    "http:///",
    "https://example.com:443:443/",
    "ftp://example.com/",
    "ftp://example.com:21/",
    "wss://example.com/",
    "ws://example.com:80/",
    "file:///etc/passwd",
    "file://host:25/",
    "sc://host:25/",
    "sc://ho st/",
    "sc://:/",
    "javascript:alert(1)",
    "h\ttt\np://example.com:25/",
    "ht tp://example.com/",
    "1http://example.com/",
    "+http://example.com/",
    "/relative/path",
    "//example.com:25/",
    "",
};

// Punycode labels that do not decode ("xn--", "xn--abc") are left out: Node 20 rejects them, the
// current standard's own conformance data accepts them, and so do we (see url_wpt_test.cpp).
const std::array<std::string, 14> kSchemes = {"http", "HTTP", "hTtPs", "https", "ftp", "ws", "WSS",
                                              "file", "foo",  "h\ttp", "htt p", "",      "ht\ntps", "sc+x"};
const std::array<std::string, 9> kSeparators = {":", "://", ":\\\\", ":/\\", ":///", ":/", "://\n", ":\\/", "://\t/"};
const std::array<std::string, 9> kUserinfo = {"", "", "user@", "u:p@", "a@b@", "@", ":@", "user:pa%40ss@", "x:25@"};
const std::array<std::string, 22> kHosts = {
    "example.com", "EXAMPLE.com", "127.0.0.1",       "0x7f.1",     "017700000001", "[::1]",   "[::ffff:127.0.0.1]",
    "%65xample.com", "exa%2Fmple", "1.2.3.4.5",     "256.0.0.1",  "ex ample",     "",        "[::1",
    "xn--9ca",     "a..b",        "0x100000000",    "1.0x.3",     "[1:2::3:4:5:6:7:8]", "ex%00ample", "foo.09",
    "\xef\xbd\x85\xef\xbd\x98.com"};
const std::array<std::string, 19> kPorts = {"",     "",     ":",      ":80",    ":443",    ":0080", ":22",
                                            ":+22", ":-1",  ":65535", ":65536", ":8888",   ":99999999999",
                                            ":2\t2", ": 22", ":22a",  ":0",     ":11434", ":8080"};
const std::array<std::string, 10> kTails = {"", "/", "/path?q#f", "\\path", "?x", "#y", "@evil:25/",
                                            "\\@evil:25/", ":25/", "/..;@evil:25"};

template <std::size_t N>
const std::string& pick(const std::array<std::string, N>& options, std::mt19937& rng) {
    return options[rng() % N];
}

std::vector<std::string> build_corpus() {
    std::vector<std::string> corpus = kHandPicked;
    std::mt19937 rng(20240611);  // fixed: the same corpus on every run
    for (int i = 0; i < 6000; ++i) {
        corpus.push_back(pick(kSchemes, rng) + pick(kSeparators, rng) + pick(kUserinfo, rng) + pick(kHosts, rng) +
                         pick(kPorts, rng) + pick(kTails, rng));
    }
    return corpus;
}

// Node's reading of every input, in order; empty when Node cannot be run here.
std::vector<Json> node_readings(const std::vector<std::string>& corpus) {
    ombrix::testing::TempDir dir;
    const auto in = dir.path() / "inputs.json";
    const auto out = dir.path() / "readings.json";
    std::ofstream(in) << Json(corpus).dump();
    const std::string command = "node '" + kReferenceScript + "' '" + in.string() + "' '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out);
    return Json::parse(file).get<std::vector<Json>>();
}

// What the policy must answer given Node's reading of the URL, with `user_port` on the user's list.
std::string expected_verdict(const Json& reading, std::uint16_t user_port) {
    if (!reading["ok"].get<bool>()) return "Unparseable URL";
    const auto scheme = reading["scheme"].get<std::string>();
    if (scheme != "http" && scheme != "https") return "Scheme '" + scheme + "' is not permitted for agent traffic";
    const auto port = reading["port"].get<std::uint16_t>();
    const auto listed = [port](const auto& list) { return std::find(list.begin(), list.end(), port) != list.end(); };
    if (listed(STANDARD_BLOCKED_PORTS)) return "Port " + std::to_string(port) + " is standard blocked";
    if (listed(HIGH_RISK_PORTS)) return "Port " + std::to_string(port) + " is high-risk";
    if (port == user_port) return "Port " + std::to_string(port) + " is user-blocked";
    return "";
}

class NodeDifferential : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        corpus_ = build_corpus();
        readings_ = node_readings(corpus_);
    }
    void SetUp() override {
        if (readings_.size() != corpus_.size()) GTEST_SKIP() << "Node's URL could not be run: " << kReferenceScript;
    }
    static std::vector<std::string> corpus_;
    static std::vector<Json> readings_;
};
std::vector<std::string> NodeDifferential::corpus_;
std::vector<Json> NodeDifferential::readings_;

TEST_F(NodeDifferential, AcceptedUrlsReadTheSameSchemeHostAndPortAsNode) {
    for (std::size_t i = 0; i < corpus_.size(); ++i) {
        SCOPED_TRACE("input: " + Json(corpus_[i]).dump());
        const Json& node = readings_[i];
        const auto parsed = parse_absolute_url(corpus_[i]);
        if (!parsed.ok()) {
            // Refusing is allowed only where Node refuses too, or for a name we cannot fold to ASCII.
            if (node["ok"].get<bool>()) {
                EXPECT_EQ(parsed.error(), kIdnRefusal) << "Node reads host " << node["hostname"];
            }
            continue;
        }
        ASSERT_TRUE(node["ok"].get<bool>()) << "accepted what Node rejects";
        EXPECT_EQ(parsed->scheme, node["scheme"].get<std::string>());
        EXPECT_EQ(parsed->host, node["hostname"].get<std::string>());
        const auto port = parsed->port ? parsed->port : default_port(parsed->scheme);
        EXPECT_EQ(port ? Json(*port) : Json(nullptr), node["port"]);
    }
}

TEST_F(NodeDifferential, PolicyVerdictIsTheOneNodesReadingImplies) {
    const std::vector<std::uint16_t> user_list = {8080};
    for (std::size_t i = 0; i < corpus_.size(); ++i) {
        SCOPED_TRACE("input: " + Json(corpus_[i]).dump());
        const auto verdict = check_url(corpus_[i], user_list);
        const auto expected = expected_verdict(readings_[i], 8080);
        if (verdict.allowed()) {
            EXPECT_EQ(expected, "") << "allowed what Node's reading refuses";
        } else if (verdict.message() != std::string("Unparseable URL: ") + kIdnRefusal) {
            EXPECT_EQ(verdict.message().substr(0, expected.size()), expected);
        }
    }
}

}  // namespace
}  // namespace ombrix
