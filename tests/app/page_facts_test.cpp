// The facts the page is generated from are the core's own: each one read back through the code that
// uses it gives the same words.
#include "app/page_facts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/dispatch/failures.h"
#include "core/egress/policy.h"

namespace ombrix {
namespace {

// Replaces the first "{port}" in a refusal text with the number; 6 is the length of "{port}". If
// the placeholder is missing, find returns npos, and replace then throws std::out_of_range, which
// fails the test.
std::string filled(const Json& refusal, std::uint16_t port) {
    std::string text = refusal.get<std::string>();
    text.replace(text.find("{port}"), 6, std::to_string(port));
    return text;
}

// For every port the page facts list as blocked by standard or as high risk, the filled text must
// equal check_url's message for a URL on that port with no user-blocked ports. The user-blocked
// text is checked with port 1234 in the user's list.
TEST(PageFacts, EachRefusalFilledWithAPortIsCheckUrlsOwnRefusalOfIt) {
    const Json egress = page_facts()["egress"];
    for (const auto port : egress["standardBlockedPorts"]) {
        const auto p = port.get<std::uint16_t>();
        EXPECT_EQ(filled(egress["refusals"]["standardBlocked"], p), check_url("http://h:" + std::to_string(p) + "/", {}).message());
    }
    for (const auto port : egress["highRiskPorts"]) {
        const auto p = port.get<std::uint16_t>();
        EXPECT_EQ(filled(egress["refusals"]["highRisk"], p), check_url("http://h:" + std::to_string(p) + "/", {}).message());
    }
    const std::vector<std::uint16_t> mine{1234};
    EXPECT_EQ(filled(egress["refusals"]["userBlocked"], 1234), check_url("http://h:1234/", mine).message());
}

TEST(PageFacts, EveryLeadInIsReadBackAsItsKind) {
    const Json lead_ins = page_facts()["failureLeadIns"];
    // The size is checked first so that a lead-in missing from the page facts fails, where the
    // loop alone would pass. A lead-in marked whole is read as a complete sentence; the others get
    // trailing words before failure_kind reads them.
    ASSERT_EQ(lead_ins.size(), FAILURE_LEAD_INS.size());
    for (const auto& entry : lead_ins) {
        const std::string lead_in = entry["leadIn"].get<std::string>();
        const std::string sentence = entry["whole"].get<bool>() ? lead_in : lead_in + "some words";
        EXPECT_EQ(failure_kind(sentence), entry["kind"].get<std::string>()) << sentence;
    }
}

// failure_kind accepts only the core's exact sentences. The blocked texts from check_url and
// blocked_on_redirect give "blocked". Extra words after the cancelled text, an unrelated sentence
// or an empty string give std::nullopt.
TEST(FailureKind, ReadsTheCoresOwnSentencesAndNothingElse) {
    EXPECT_EQ(failure_kind(check_url("http://h:22/", {}).blocked_text()), "blocked");
    EXPECT_EQ(failure_kind(blocked_on_redirect("Port 25 is standard blocked")), "blocked");
    EXPECT_EQ(failure_kind(kCancelledText), "cancelled");
    EXPECT_EQ(failure_kind(std::string(kCancelledText) + " later"), std::nullopt);
    EXPECT_EQ(failure_kind("Sovereign mode — cloud channels are offline"), std::nullopt);
    EXPECT_EQ(failure_kind(""), std::nullopt);
}

}  // namespace
}  // namespace ombrix
