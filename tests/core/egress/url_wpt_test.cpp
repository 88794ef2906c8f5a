// The URL reader against the URL Standard's own conformance data: every case parsed without a
// base must fail or succeed as the data says, and on success give the same scheme, host and port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/egress/url.h"
#include "core/json.h"

namespace ombrix {
namespace {

const std::filesystem::path kWptData = OMBRIX_SHARED_DIR "/fixtures/wpt-url/urltestdata.json";

// Inputs on which we deliberately differ: hosts that need the full IDNA mapping tables to become
// ASCII. We refuse them ("international domain names are not supported"), which for egress is the
// safe side; we never accept what the standard rejects.
const std::set<std::string> kRefusedInternationalHosts = {
    "http://\u00e9@\u00e9",                                              // é → xn--9ca
    "https://fa\u00df.ExAmPlE/",                                         // ß → xn--fa-hia
    "ftp://%e2%98%83",                                                   // percent-encoded ☃ → xn--n3h
    "https://%e2%98%83",
    "file://loC\U0001D400\U0001D40B\U0001D407\U0001D428\U0001D42C\U0001D42D/usr/bin",  // bold letters fold to "localhost"
};

struct WptCase {
    std::string input;
    bool failure = false;
    std::string protocol;
    std::string hostname;
    std::string port;
};

std::vector<WptCase> load_cases_without_base() {
    std::ifstream file(kWptData);
    const Json data = Json::parse(file);
    std::vector<WptCase> cases;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // comments
        if (entry.contains("base") && !entry["base"].is_null()) continue;
        WptCase c;
        c.input = entry["input"].get<std::string>();
        c.failure = entry.value("failure", false);
        if (!c.failure) {
            c.protocol = entry["protocol"].get<std::string>();
            c.hostname = entry["hostname"].get<std::string>();
            c.port = entry["port"].get<std::string>();
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::string port_text(const UrlParts& url) { return url.port ? std::to_string(*url.port) : ""; }

TEST(UrlStandardConformance, CasesWithoutBaseParseOrFailAsTheStandardSays) {
    if (!std::filesystem::exists(kWptData)) GTEST_SKIP() << "no URL conformance data at " << kWptData;
    const auto cases = load_cases_without_base();
    ASSERT_FALSE(cases.empty());

    std::set<std::string> diverged;
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + Json(c.input).dump());
        const auto parsed = parse_absolute_url(c.input);
        if (c.failure) {
            EXPECT_FALSE(parsed.ok()) << "accepted what the standard rejects: scheme " << parsed->scheme;
            continue;
        }
        if (!parsed.ok()) {
            if (kRefusedInternationalHosts.count(c.input) != 0) {
                EXPECT_EQ(parsed.error(), "international domain names are not supported");
                diverged.insert(c.input);
            } else {
                ADD_FAILURE() << "rejected with \"" << parsed.error() << "\"; expected host " << c.hostname;
            }
            continue;
        }
        EXPECT_EQ(parsed->scheme + ":", c.protocol);
        EXPECT_EQ(parsed->host, c.hostname);
        EXPECT_EQ(port_text(*parsed), c.port);
    }
    // A divergence that no longer happens must leave the list, so the list stays the truth.
    EXPECT_EQ(diverged, kRefusedInternationalHosts);
}

}  // namespace
}  // namespace ombrix
