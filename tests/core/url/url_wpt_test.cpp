// The URL reader against the URL Standard's own conformance data: every case parsed without a
// base must fail or succeed as the data says, and on success give the same scheme, host, port and
// userinfo. International names go through the full UTS #46 processing, as the standard asks.
#include <cctype>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/url/url.h"
#include "core/json.h"

namespace ombrix {
namespace {

const std::filesystem::path kWptData = OMBRIX_TEST_DATA_DIR "/wpt-url/urltestdata.json";

struct WptCase {
    std::string input;
    bool failure = false;
    std::string protocol;
    std::string hostname;
    std::string port;
    std::string username;  // serialized, percent-encoded
    std::string password;
};

// The bytes a serialized userinfo part stands for; a '%' without two hex digits stands for itself.
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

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
            c.username = entry.value("username", "");
            c.password = entry.value("password", "");
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::string port_text(const UrlParts& url) { return url.port ? std::to_string(*url.port) : ""; }

TEST(UrlStandardConformance, CasesWithoutBaseParseOrFailAsTheStandardSays) {
    // The data ships with the repository: its absence is a fault of the checkout, never a reason to skip.
    ASSERT_TRUE(std::filesystem::exists(kWptData)) << "no URL conformance data at " << kWptData;
    const auto cases = load_cases_without_base();
    ASSERT_GT(cases.size(), 100u);

    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + Json(c.input).dump());
        const auto parsed = parse_absolute_url(c.input);
        if (c.failure) {
            EXPECT_FALSE(parsed.ok()) << "accepted what the standard rejects: scheme " << parsed->scheme;
            continue;
        }
        if (!parsed.ok()) {
            ADD_FAILURE() << "rejected with \"" << parsed.error() << "\"; expected host " << c.hostname;
            continue;
        }
        EXPECT_EQ(parsed->scheme + ":", c.protocol);
        EXPECT_EQ(parsed->host, c.hostname);
        EXPECT_EQ(port_text(*parsed), c.port);
        EXPECT_EQ(parsed->username, percent_decoded(c.username));
        EXPECT_EQ(parsed->password, percent_decoded(c.password));
    }
}

}  // namespace
}  // namespace ombrix
